// The capture filter's property page as a user meets it: made through COM from the module,
// shown on a filter of a started board, its controls set one by one and what each change did
// to the filter, the pin and the board read back.
#include <string>
#include <vector>

#include "Board/Saa7110.h"
#include "CaptureGraph.h"
#include "Com/OCIdl.h"
#include "DirectShow/Uuids.h"
#include "User/Dialogs.h"
#include "User/Gdi.h"

namespace CaptureFilterTest {
namespace {

using SimBoard::BoardPreset;

// Control ids of dialog 106, as a user's tools would see them.
constexpr int kLogo = 103, kFullSize = 1012, kHalfSize = 1013, kBothFields = 1014, kOneField = 1015, kCropNone = 1016,
              kCropTv = 1017, kQuality = 1018, kSource = 1021, kBrightness = 1023, kBrightnessEdit = 1029,
              kSaturationEdit = 1031, kStandard = 1033, kHue = 1035, kHueEdit = 1036, kFrameSize = 1051,
              kUpperFirst = 1058, kLowerFirst = 1059, kVideoLoop = 1061, kAudioLoop = 1062, kVtxLoop = 1063,
              kAgc = 1064, kLocked = 1065;

// A page site that records status changes and offers nothing else. It is a member of the fixture,
// so its reference counts are fixed numbers and Release never deletes it.
struct Site final : public IPropertyPageSite {
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  std::vector<DWORD> changes;
};

// Reads a control's text; anything beyond 63 characters is cut off.
std::string Text(HWND dialog, int id) {
  char text[64] = {};
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
// Gives the zero-based index of the chosen item, or CB_ERR (-1) when none is chosen.
LRESULT Selection(HWND dialog, int id) { return SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0); }
LRESULT Position(HWND dialog, int id) { return SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0); }

// Carries a property page through its life: OpenPage creates it, gives it the site and the filter
// and shows it. HidePage and ShowPage take down and rebuild only the window, while ClosePage also
// detaches the filter and the site. MakeFilter has to run before OpenPage, which hands over
// filter_.
class CapturePage : public CaptureGraph {
 protected:
  void TearDown() override {
    // The page must let go of the filter and be released before the base class releases the filter
    // and calls CoUninitialize.
    ClosePage();
    CaptureGraph::TearDown();
  }

  // The page of the fixture's filter, shown in a frame window as a property sheet shows it.
  void OpenPage() {
    ASSERT_EQ(CoCreateInstance(CLSID_LumoCapturePage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&page_)), S_OK);
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    IUnknown* object = filter_;
    // The object is set before Activate, so the dialog has a filter to read its first values from.
    ASSERT_EQ(page_->SetObjects(1, &object), S_OK);
    ShowPage();
  }
  void ShowPage() {
    // A bare window of the system dialog class serves as the parent; its zero size does not
    // matter, because the tests address the controls by message and id.
    frame_ = CreateWindowExA(0, "#32770", "Properties", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const RECT rect{0, 0, 450, 429};
    ASSERT_EQ(page_->Activate(frame_, &rect, FALSE), S_OK);
    // Activate returns no window handle, so the page's dialog is found as the first child of the
    // frame.
    dialog_ = GetWindow(frame_, GW_CHILD);
    ASSERT_NE(dialog_, nullptr);
  }
  void HidePage() {
    // Without a dialog the page was never activated, or is already hidden, and Deactivate is not
    // called. Clearing both handles below makes a second call do nothing.
    if (dialog_) {
      EXPECT_EQ(page_->Deactivate(), S_OK);
    }
    if (frame_) DestroyWindow(frame_);
    dialog_ = frame_ = nullptr;
  }
  void ClosePage() {
    // Tests may close the page themselves and TearDown calls this again; SafeRelease has set page_
    // to null by then, so the second call returns here.
    if (!page_) return;
    HidePage();
    EXPECT_EQ(page_->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page_->SetPageSite(nullptr), S_OK);
    SafeRelease(page_);
  }

  // The capture pin's current picture size.
  SIZE Format() {
    AM_MEDIA_TYPE* mt = nullptr;
    // Each PinAs or FilterAs call adds a reference to held_ that lasts until TearDown, so the
    // helpers can use the pointer without releasing it.
    EXPECT_EQ(PinAs<IAMStreamConfig>()->GetFormat(&mt), S_OK);
    if (!mt) return {};
    const auto& b = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    const SIZE size{b.biWidth, b.biHeight};
    // GetFormat hands over an allocated media type that the caller frees, so the size is copied
    // out first.
    DeleteMediaType(mt);
    return size;
  }
  void SetFormat(LONG width, LONG height) {
    VIDEOINFOHEADER vih;
    AM_MEDIA_TYPE mt = MjpgType(width, height, &vih);
    ASSERT_EQ(PinAs<IAMStreamConfig>()->SetFormat(&mt), S_OK);
  }
  LONG ProcAmp(LONG property) {
    // Starts at -1, so a failed Get cannot pass for a picture value, which runs from 0 to 255.
    LONG value = -1, flags = 0;
    EXPECT_EQ(FilterAs<IAMVideoProcAmp>()->Get(property, &value, &flags), S_OK);
    return value;
  }
  LONG Option(DWORD option) {
    LONG value = -1;
    EXPECT_EQ(FilterAs<ILumoCaptureOptions>()->GetOption(option, &value), S_OK);
    return value;
  }

  Site site_;
  IPropertyPage* page_ = nullptr;
  HWND frame_ = nullptr;
  HWND dialog_ = nullptr;
};

TEST_F(CapturePage, TheDialogShowsTheFiltersState) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"PropertyPage");
  CoTaskMemFree(info.pszTitle);

  // The SAA7110 board decodes three standards; the crossbar's three video inputs are sources.
  EXPECT_EQ(UserDialogs::ComboItems(dialog_, kStandard), (std::vector<std::string>{"NTSC", "PAL", "SECAM"}));
  LONG standard = 0;
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->get_TVFormat(&standard), S_OK);
  // The index follows the combo order checked above, NTSC at 0 and PAL at 1, and takes a filter
  // that is not on NTSC to be on PAL.
  EXPECT_EQ(Selection(dialog_, kStandard), standard == AnalogVideo_NTSC_M ? 0 : 1);
  EXPECT_EQ(UserDialogs::ComboItems(dialog_, kSource), (std::vector<std::string>{"Composite", "S-Video", "Internal"}));
  LONG routed = -1;
  ASSERT_EQ(PinAs<IAMCrossbar>()->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(Selection(dialog_, kSource), routed);

  const SIZE size = Format();
  EXPECT_EQ(Text(dialog_, kFrameSize), std::to_string(size.cx) + "x" + std::to_string(size.cy));
  const bool ntsc = standard == AnalogVideo_NTSC_M;
  // Half the full width is 320 on NTSC (640) and 384 on PAL (768); anything wider counts as full
  // size.
  EXPECT_EQ(Checked(dialog_, kFullSize), size.cx > (ntsc ? 320 : 384));
  // Of each pair exactly one button must be checked, so the two states have to differ.
  EXPECT_NE(Checked(dialog_, kFullSize), Checked(dialog_, kHalfSize));
  EXPECT_NE(Checked(dialog_, kBothFields), Checked(dialog_, kOneField));
  EXPECT_TRUE(Checked(dialog_, kCropNone));
  EXPECT_FALSE(Checked(dialog_, kCropTv));

  // Picture controls: the trackbar holds the value, the edit the value less 128.
  EXPECT_EQ(Position(dialog_, kBrightness), ProcAmp(VideoProcAmp_Brightness));
  EXPECT_EQ(Text(dialog_, kBrightnessEdit), std::to_string(ProcAmp(VideoProcAmp_Brightness) - 128));
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kBrightness, TBM_GETRANGEMAX, 0, 0), 255);
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kQuality, TBM_GETRANGEMAX, 0, 0), 100);
  // Hue can be set only under NTSC and the videotext loop only under the other standards, so these
  // two are never enabled together.
  EXPECT_EQ(Enabled(dialog_, kHue), ntsc);
  EXPECT_EQ(Enabled(dialog_, kVtxLoop), !ntsc);
  EXPECT_TRUE(Checked(dialog_, kUpperFirst));
  EXPECT_FALSE(Enabled(dialog_, kAudioLoop));  // the board has no audio codec
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog_, kLocked)));
  // The warning's text is in the control even while it is hidden; whether the board streams
  // decides only if it shows.
  EXPECT_EQ(Text(dialog_, kLocked), "Disable PREVIEW !");
}

TEST_F(CapturePage, TheStandardsOfAVpxBoard) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::TarnPlus));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  EXPECT_EQ(UserDialogs::ComboItems(dialog_, kStandard),
            (std::vector<std::string>{"NTSC", "PAL", "SECAM", "PAL_M", "PAL_N", "NTSC_433", "PAL 60"}));
  EXPECT_FALSE(Enabled(dialog_, kVtxLoop));  // the VPX decoder has no videotext loop
  EXPECT_TRUE(Enabled(dialog_, kAudioLoop));
}

TEST_F(CapturePage, PictureControlsReachTheDecoderAndAreReadBack) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  auto* saa = board_->board->DecoderAs<SimBoard::Saa7110>();
  ASSERT_NE(saa, nullptr);
  constexpr size_t kBrightnessRegister = 0x19;
  const uint8_t before = saa->Get(kBrightnessRegister);
  // Empties the log of what opening the page sent, so the count below covers the slider move
  // alone.
  TakeSent();
  ASSERT_TRUE(UserDialogs::SlideTo(dialog_, kBrightness, 200));
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  // One move must give exactly one parameter request. The value is then followed from that request
  // to the decoder's register, back through the filter, and into the edit, where 200 shows as 200
  // - 128 = 72.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Params().Brightness, 200u);
  EXPECT_NE(saa->Get(kBrightnessRegister), before);
  EXPECT_EQ(ProcAmp(VideoProcAmp_Brightness), 200);
  EXPECT_EQ(Text(dialog_, kBrightnessEdit), "72");

  // What is typed into an edit counts from the middle and is held to the range when the edit
  // loses the focus; text that is no number changes nothing and the value shows again.
  const struct {
    const char* typed;
    LONG value;
    const char* shown;
  } edits[] = {
      {"-20", 108, "-20"}, {"500", 255, "127"}, {"-999999999999", 0, "-128"}, {"abc", 0, "-128"}, {" 7x", 135, "7"}};
  // The rows run in order on the same edit, and "abc" relies on the 0 left by the row before it.
  // "500" is held to 127 and stored as 127 + 128 = 255; " 7x" is read as 7 and stored as 135. The
  // long negative number does not fit in 32 bits and must still end at the lower limit.
  for (const auto& e : edits) {
    SCOPED_TRACE(e.typed);
    ASSERT_TRUE(UserDialogs::TypeText(dialog_, kSaturationEdit, e.typed));
    EXPECT_EQ(ProcAmp(VideoProcAmp_Saturation), e.value);
    EXPECT_EQ(Text(dialog_, kSaturationEdit), e.shown);
  }
  // S_FALSE means there is nothing left to apply, and the site must not have been told of a change
  // either.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);  // every change is made at once
  EXPECT_TRUE(site_.changes.empty());
}

TEST_F(CapturePage, FrameSettingsSetTheCaptureFormat) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  // Starts from the full uncropped PAL picture, which the widths and heights of the steps are
  // derived from.
  ASSERT_NO_FATAL_FAILURE(SetFormat(768, 576));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  const struct {
    int click;
    LONG width, height;
  } steps[] = {
      {kHalfSize, 384, 576}, {kOneField, 384, 288},   {kCropTv, 360, 270},
      {kFullSize, 720, 270}, {kBothFields, 720, 540}, {kHalfSize, 360, 540},  // a cropped format stays cropped
      {kCropNone, 384, 576},
  };
  // Each click builds on the format the one before it left. Size changes only the width, fields
  // only the height, and the TV crop keeps 15/16 of both: 384x288 becomes 360x270. Going back to
  // no crop at 360x540 restores 384x576.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.click);
    ASSERT_TRUE(UserDialogs::Click(dialog_, s.click));
    const SIZE size = Format();
    EXPECT_EQ(size.cx, s.width);
    EXPECT_EQ(size.cy, s.height);
    EXPECT_EQ(Text(dialog_, kFrameSize), std::to_string(s.width) + "x" + std::to_string(s.height));
    // 384 and 288 are the uncropped half width and single-field height. The cropped 360 and 270
    // lie below them and the cropped 720 and 540 above, so one limit serves both cases.
    EXPECT_EQ(Checked(dialog_, kFullSize), s.width > 384);
    EXPECT_EQ(Checked(dialog_, kHalfSize), s.width <= 384);
    EXPECT_EQ(Checked(dialog_, kBothFields), s.height > 288);
    EXPECT_EQ(Checked(dialog_, kOneField), s.height <= 288);
    // Only 768 and 384 are uncropped widths here, so 720 and 360 both mean the crop is on.
    EXPECT_EQ(Checked(dialog_, kCropTv), s.width != 768 && s.width != 384);
  }
}

TEST_F(CapturePage, AStandardAndAFieldOrderReapplyTheFormat) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  // 360x270 is the half-width, one-field, cropped PAL format, so the change of standard has three
  // choices to carry over.
  ASSERT_NO_FATAL_FAILURE(SetFormat(360, 270));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  ASSERT_TRUE(UserDialogs::SelectItem(dialog_, kStandard, 0));  // NTSC
  LONG standard = 0;
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->get_TVFormat(&standard), S_OK);
  EXPECT_EQ(standard, AnalogVideo_NTSC_M);
  // Half and cropped on PAL is half and cropped on NTSC.
  EXPECT_EQ(Format().cx, 304);
  EXPECT_EQ(Format().cy, 232);
  EXPECT_EQ(Selection(dialog_, kStandard), 0);
  // The change to NTSC must also swap which controls work: hue comes on and the videotext loop
  // goes off.
  EXPECT_TRUE(Enabled(dialog_, kHue));
  EXPECT_TRUE(Enabled(dialog_, kHueEdit));
  EXPECT_FALSE(Enabled(dialog_, kVtxLoop));

  // The change of standard sent parameters too; they are cleared so that the check below sees only
  // what the field order causes.
  TakeSent();
  ASSERT_TRUE(UserDialogs::Click(dialog_, kLowerFirst));
  EXPECT_EQ(Option(LumoOption_FieldOrder), 1);
  EXPECT_TRUE(Checked(dialog_, kLowerFirst));
  EXPECT_FALSE(Checked(dialog_, kUpperFirst));
  EXPECT_FALSE(TakeSent(IOCTL_LUMO_SET_PARAMS).empty()) << "the format goes to the driver again";
  // The field order sends the format again but must not alter the picture size.
  EXPECT_EQ(Format().cx, 304);
  ASSERT_TRUE(UserDialogs::Click(dialog_, kUpperFirst));
  EXPECT_EQ(Option(LumoOption_FieldOrder), 0);
}

TEST_F(CapturePage, QualityAndSourceReachThePin) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  auto* compression = PinAs<IAMVideoCompression>();
  // Quality to three places shows rounded half up on the trackbar.
  for (const auto& [quality, position] : {std::pair{0.756, 76}, std::pair{0.754, 75}}) {
    SCOPED_TRACE(quality);
    ASSERT_EQ(compression->put_Quality(quality), S_OK);
    ASSERT_NO_FATAL_FAILURE(OpenPage());
    EXPECT_EQ(Position(dialog_, kQuality), position);
    // OpenPage overwrites page_, so the page has to be closed before the next round opens another.
    ClosePage();
  }
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  ASSERT_TRUE(UserDialogs::SlideTo(dialog_, kQuality, 30));
  double quality = 0;
  ASSERT_EQ(compression->get_Quality(&quality), S_OK);
  // The tolerance is half a trackbar step, since one step is 0.01 of quality.
  EXPECT_NEAR(quality, 0.30, 0.005);
  EXPECT_EQ(Position(dialog_, kQuality), 30);

  // Item 1 is S-Video in the source list, and the item's index is also the number of the crossbar
  // input.
  ASSERT_TRUE(UserDialogs::SelectItem(dialog_, kSource, 1));
  LONG routed = -1;
  ASSERT_EQ(PinAs<IAMCrossbar>()->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 1);
}

TEST_F(CapturePage, OptionBoxesReachTheDriversSettings) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::TarnPlus));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  // Each box is clicked once from whatever state it had, so the test does not depend on the
  // driver's defaults. The setting is read through the filter and compared with the box before and
  // after the click.
  for (const auto& [box, option] :
       {std::pair{kAgc, LumoOption_AutomaticGainControl}, std::pair{kVideoLoop, LumoOption_VideoLoop},
        std::pair{kAudioLoop, LumoOption_AudioLoop}}) {
    SCOPED_TRACE(box);
    const LONG before = Option(option);
    EXPECT_EQ(Checked(dialog_, box), before != 0);
    TakeSent();
    ASSERT_TRUE(UserDialogs::Click(dialog_, box));
    // One click must make exactly one settings request; the log was emptied just before it.
    EXPECT_EQ(TakeSent(IOCTL_LUMO_SET_NONDS).size(), 1u);
    EXPECT_EQ(Option(option), before ? 0 : 1);
    EXPECT_EQ(Checked(dialog_, box), before == 0);
  }
  // A page opened again shows the settings the driver keeps.
  HidePage();
  ASSERT_NO_FATAL_FAILURE(ShowPage());
  EXPECT_EQ(Checked(dialog_, kAgc), Option(LumoOption_AutomaticGainControl) != 0);
  EXPECT_EQ(Checked(dialog_, kAudioLoop), Option(LumoOption_AudioLoop) != 0);
}

// While the board streams, only the picture controls work; the rest stays disabled even when a
// refresh would enable it for the standard.
TEST_F(CapturePage, SettingsAreLockedWhileTheBoardStreams) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  // Waits for a first sample so that the board is really streaming when the page opens and decides
  // what to lock.
  ASSERT_TRUE(WaitForSamples(1, 5000));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog_, kLocked)));
  for (int id : {kFullSize, kHalfSize, kBothFields, kOneField, kCropNone, kCropTv, kQuality, kSource, kStandard,
                 kUpperFirst, kLowerFirst, kVideoLoop, kAudioLoop, kVtxLoop, kAgc})
    EXPECT_FALSE(Enabled(dialog_, id)) << id;
  // Click reports false for a control that is disabled, so no change is made.
  EXPECT_FALSE(UserDialogs::Click(dialog_, kHalfSize));
  // Brightness still works and makes the page refresh. Under PAL that refresh would enable the
  // videotext loop, so finding it disabled shows that the lock wins.
  ASSERT_TRUE(UserDialogs::SlideTo(dialog_, kBrightness, 90));
  EXPECT_EQ(ProcAmp(VideoProcAmp_Brightness), 90);
  EXPECT_FALSE(Enabled(dialog_, kVtxLoop)) << "a refresh leaves it locked";
  ASSERT_EQ(control_->Stop(), S_OK);
}

// A page opened before the graph ran: what the filter refuses while it streams shows as it was.
TEST_F(CapturePage, ARefusedChangeShowsTheFiltersStateAgain) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(AnalogVideo_PAL_B), S_OK);
  // The page opens while the board is idle, so its controls are enabled and stay so after Run; the
  // refusal has to come from the filter.
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(UserDialogs::SelectItem(dialog_, kStandard, 0));  // NTSC
  LONG standard = 0;
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->get_TVFormat(&standard), S_OK);
  EXPECT_EQ(standard, AnalogVideo_PAL_B);
  // The user picked item 0, but the combo must return to item 1, PAL, which the filter still has.
  EXPECT_EQ(Selection(dialog_, kStandard), 1);
  ASSERT_TRUE(UserDialogs::Click(dialog_, kAgc));
  // Compares the box with the option itself, so the check holds whether or not the filter took the
  // click.
  EXPECT_EQ(Checked(dialog_, kAgc), Option(LumoOption_AutomaticGainControl) != 0);
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(CapturePage, OnlyTheCaptureFilterConnects) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_EQ(CoCreateInstance(CLSID_LumoCapturePage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&page_)), S_OK);
  IUnknown* pin = pin_;
  // A pin is a valid COM object but lacks the filter's interfaces, so the page must turn it down.
  EXPECT_EQ(page_->SetObjects(1, &pin), E_NOINTERFACE);
  // With no filter attached, detaching is an error. ClosePage expects S_OK from this same call, so
  // the page is released directly below and TearDown finds page_ null.
  EXPECT_EQ(page_->SetObjects(0, nullptr), E_UNEXPECTED);
  SafeRelease(page_);

  // The filter names the page, and the page's class goes with the module's registration.
  auto* pages = FilterAs<ISpecifyPropertyPages>();
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  // Stops the test unless there is exactly one entry, because the next line reads the first. The
  // caller frees the array.
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_LumoCapturePage);
  CoTaskMemFree(list.pElems);
}

TEST_F(CapturePage, TheLogoIsPaintedAndNothingIsLeft) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  // Counted once the page is open, so objects the dialog keeps for its lifetime are in the
  // baseline and only what painting leaves behind would show.
  const size_t objects = UserGdi::LiveObjects();
  EXPECT_EQ(SendMessageA(dialog_, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(UserGdi::LiveObjects(), objects);

  RECT frame{};
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog_, kLogo), &frame));
  // The rectangle comes in screen coordinates, while GetPixel on the dialog's DC needs client
  // ones. Its two corners are converted as two points.
  MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&frame), 2);
  HDC dc = GetDC(dialog_);
  // The halo brightens the window; the logo, one pixel down and right of it, is black.
  EXPECT_EQ(GetPixel(dc, frame.left, frame.top), UserGdi::kWindowColor);
  // The halo is combined with the background by OR, so the expected colour is computed from the
  // window colour in the same way.
  EXPECT_EQ(GetPixel(dc, frame.left + 1, frame.top + 1), UserGdi::kWindowColor | 0xF8F8F8);
  EXPECT_EQ(GetPixel(dc, frame.left + 2, frame.top + 2), 0u);  // the L's stem
  // On the same row as the stem but 40 pixels to the right, the background must be untouched.
  EXPECT_EQ(GetPixel(dc, frame.left + 40, frame.top + 2), UserGdi::kWindowColor);
  ReleaseDC(dialog_, dc);
}

}  // namespace
}  // namespace CaptureFilterTest
