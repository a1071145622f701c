// The playback filter's property page as a user meets it, made through COM on a headless
// dialog, and the module's registration in the transmit category.
#include "Com/Moniker.h"
#include "Com/OCIdl.h"
#include "DirectShow/DevEnum.h"
#include "DirectShow/Uuids.h"
#include "LumoRenderPage.h"
#include "RenderGraph.h"
#include "Testing/ModuleExports.h"
#include "User/Dialogs.h"
#include "User/WinUser.h"

namespace RenderFilterTest {
namespace {

using SimBoard::BoardPreset;

// The site is a member of the fixture, not a heap object, so the reference counts are constants
// and Release deletes nothing. It offers no further interfaces and accepts each status change
// without acting on it.
struct Site final : public IPropertyPageSite {
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// Adds the property page to the render graph fixture. The page goes through site, objects and
// activation in that order, and TearDown undoes these steps before the graph goes away.
class RenderPage : public RenderGraph {
 protected:
  // The filter's page, connected and shown in a window of the test's.
  void Open(BoardPreset preset = BoardPreset::TarnPlus) {
    // An ASSERT inside a helper only returns from that helper; this wrapper makes the caller stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(MakeRender(preset));
    ASSERT_EQ(CoCreateInstance(CLSID_LumoRenderPage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&page_)), S_OK);
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
    IUnknown* object = render_;
    ASSERT_EQ(page_->SetObjects(1, &object), S_OK);
    Activate();
  }
  void Activate() {
    // The parent is created once and kept, so a test can deactivate the page and activate it again
    // in the same window. It has no size and is not made visible.
    if (!parent_) parent_ = CreateWindowExA(0, "STATIC", "Properties", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const RECT rect{0, 0, 300, 200};
    ASSERT_EQ(page_->Activate(parent_, &rect, FALSE), S_OK);
    // Activation creates the dialog as a child of the parent, so the handle has to be fetched anew
    // each time; one from before a Deactivate is stale.
    dialog_ = GetWindow(parent_, GW_CHILD);
    ASSERT_NE(dialog_, nullptr);
  }
  // The page lets go of its window, the filter and the site before its last reference is dropped,
  // and only then does the parent window go. Results are ignored because a test may end with the
  // page neither active nor connected.
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetObjects(0, nullptr);
      page_->SetPageSite(nullptr);
      page_->Release();
    }
    if (parent_) DestroyWindow(parent_);
    RenderGraph::TearDown();
  }
  // The value is the zero-based row, or -1 (CB_ERR) when nothing is selected.
  int Selected(int id) { return static_cast<int>(SendDlgItemMessageA(dialog_, id, CB_GETCURSEL, 0, 0)); }

  IPropertyPage* page_ = nullptr;
  Site site_;
  HWND parent_ = nullptr;
  HWND dialog_ = nullptr;
};

using Rows = std::vector<std::string>;

TEST_F(RenderPage, ListsTheStandardsTheEncoderHasAndTheVideoOutputs) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // These six rows match the six formats get_AvailableTVFormats offers when an encoder bit is set.
  // Other tests pick by row number, so the order matters: PAL is 1 and PAL 60 is 5.
  EXPECT_EQ(UserDialogs::ComboItems(dialog_, LUMO_RENDER_PAGE_STANDARD),
            (Rows{"NTSC", "PAL", "PAL_M", "PAL_N", "NTSC_433", "PAL 60"}));
  EXPECT_EQ(Selected(LUMO_RENDER_PAGE_STANDARD), 1) << "PAL";
  EXPECT_EQ(UserDialogs::ComboItems(dialog_, LUMO_RENDER_PAGE_OUTPUT), (Rows{"Composite", "S-Video"}));
  EXPECT_EQ(Selected(LUMO_RENDER_PAGE_OUTPUT), 0);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"PropertyPage");
  // The title was allocated by the page with the COM task allocator, and the caller has to free
  // it.
  CoTaskMemFree(info.pszTitle);
}

// With SECAM at row 2 the later rows move down by one, PAL 60 from 5 to 6, so a row number holds
// only for one kind of board.
TEST_F(RenderPage, WithoutAnEncoderBitSecamComesThird) {
  ASSERT_NO_FATAL_FAILURE(Open(BoardPreset::TarnPlusMse));
  EXPECT_EQ(UserDialogs::ComboItems(dialog_, LUMO_RENDER_PAGE_STANDARD),
            (Rows{"NTSC", "PAL", "SECAM", "PAL_M", "PAL_N", "NTSC_433", "PAL 60"}));
}

TEST_F(RenderPage, ChangesTheStandardAndTheOutputAndReadsThemBack) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(UserDialogs::SelectItem(dialog_, LUMO_RENDER_PAGE_STANDARD, 5));  // PAL 60
  LONG format = 0;
  // The format is read from the filter and not from the page, which shows that the selection was
  // really passed on.
  EXPECT_EQ(RenderAs<IAMAnalogVideoEncoder>()->get_TVFormat(&format), S_OK);
  EXPECT_EQ(format, AnalogVideo_PAL_60);
  EXPECT_EQ(Selected(LUMO_RENDER_PAGE_STANDARD), 5);

  ASSERT_TRUE(UserDialogs::SelectItem(dialog_, LUMO_RENDER_PAGE_OUTPUT, 1));  // S-Video
  IAMCrossbar* crossbar = nullptr;
  ASSERT_EQ(RenderPin(0)->QueryInterface(IID_PPV_ARGS(&crossbar)), S_OK);
  held_.push_back(crossbar);
  LONG input = -1;
  // The return value is the answer here: S_OK means that output 1 has an input routed to it.
  EXPECT_EQ(crossbar->get_IsRoutedTo(1, &input), S_OK);

  // Shown again, the page reads both back from the filter.
  ASSERT_EQ(page_->Deactivate(), S_OK);
  ASSERT_NO_FATAL_FAILURE(Activate());
  EXPECT_EQ(Selected(LUMO_RENDER_PAGE_STANDARD), 5);
  EXPECT_EQ(Selected(LUMO_RENDER_PAGE_OUTPUT), 1);
}

// Paused already counts as not stopped, so put_TVFormat fails with E_FAIL. The selection itself
// succeeds as a user action, and the page then goes back to row 1.
TEST_F(RenderPage, AStandardPickedWhileTheFilterRunsIsRefusedAndTheOneInForceShows) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(render_->Pause(), S_OK);
  ASSERT_TRUE(UserDialogs::SelectItem(dialog_, LUMO_RENDER_PAGE_STANDARD, 0));  // NTSC
  EXPECT_EQ(Selected(LUMO_RENDER_PAGE_STANDARD), 1) << "still PAL";
  ASSERT_EQ(render_->Stop(), S_OK);
}

// Open is not used, as the page must still be unconnected. It gets no site and no window, and
// TearDown copes with both.
TEST_F(RenderPage, ConnectsOnlyToThePlaybackFilter) {
  ASSERT_EQ(CoCreateInstance(CLSID_LumoRenderPage, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&page_)), S_OK);
  IUnknown* none = nullptr;
  EXPECT_EQ(page_->SetObjects(1, &none), E_POINTER);
  // A filter without the page's interface.
  LumoTesting::RecordingSink* other = new LumoTesting::RecordingSink;
  // The test holds its own reference, so a reference taken and dropped by the page during the
  // refused call can't destroy the object.
  other->AddRef();
  IUnknown* object = other;
  EXPECT_EQ(page_->SetObjects(1, &object), E_NOINTERFACE);
  other->Release();
  // A playback filter made without a board has no pins to show.
  ASSERT_EQ(CreateRender(&render_), S_OK);
  object = render_;
  EXPECT_EQ(page_->SetObjects(1, &object), E_UNEXPECTED);
  EXPECT_EQ(page_->SetObjects(0, nullptr), E_UNEXPECTED) << "nothing connected";
}

TEST_F(RenderGraph, RegistrationPutsTheFilterInTheTransmitCategory) {
  board_ = &Plug();
  ASSERT_EQ(LumoTesting::CallModuleExport("DEVENUM.DLL", "DllRegisterServer"), S_OK);
  ICreateDevEnum* devices = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)), S_OK);
  held_.push_back(devices);
  IEnumMoniker* members = nullptr;
  // S_OK means the category has at least one member. An empty category gives S_FALSE, which the
  // end of this test relies on.
  ASSERT_EQ(devices->CreateClassEnumerator(CLSID_TransmitCategory, &members, 0), S_OK);
  IMoniker* moniker = nullptr;
  // Only the first member is read, so the test needs the playback filter to be the first one
  // enumerated.
  ASSERT_EQ(members->Next(1, &moniker, nullptr), S_OK);
  members->Release();
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
  VARIANT name;
  // The property bag reads the variant's type as the type asked for, so it must be set to empty
  // before the call.
  VariantInit(&name);
  ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"Corvane Lumo MJPEG Render Filter");
  VariantClear(&name);
  bag->Release();
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&render_)), S_OK);
  moniker->Release();
  CLSID clsid{};
  ASSERT_EQ(render_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_LumoRenderFilter);
  // The instance is released before the module is unregistered, and render_ is used again for the
  // last check.
  SafeRelease(render_);

  EXPECT_EQ(LumoTesting::CallModuleExport(kRenderModule, "DllUnregisterServer"), S_OK);
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_TransmitCategory, &members, 0), S_FALSE);
  EXPECT_EQ(CreateRender(&render_), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace RenderFilterTest
