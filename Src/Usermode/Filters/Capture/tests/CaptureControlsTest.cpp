// The capture filter's and its pin's control interfaces against a started board: what each
// change sends to the driver, what reaches the board's chips, what is refused and left as it
// was, and the state changes in every order leaving nothing behind.
#include <cmath>
#include <cstring>
#include <limits>

#include "Board/Saa7110.h"
#include "CaptureGraph.h"
#include "Com/OCIdl.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/DevEnum.h"
#include "DirectShow/FilterMapper.h"
#include "DirectShow/Uuids.h"
#include "Kernel/Mm.h"
#include "Kernel/Process.h"
#include "Testing/ModuleExports.h"
#include "User/Handles.h"
#include "User/Registry.h"
#include "Win/Guid.h"

namespace CaptureFilterTest {
namespace {

using SimBoard::BoardPreset;

// Reads the current format through GetFormat and copies the wanted fields out of its block. The
// block is taken to be a VIDEOINFOHEADER. If no media type comes back, the result is 0 and width
// and height stay as the caller set them, so callers start them at known values.
REFERENCE_TIME OfferedFrameTime(IAMStreamConfig* config, LONG* width = nullptr, LONG* height = nullptr) {
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(config->GetFormat(&mt), S_OK);
  if (!mt) return 0;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  const REFERENCE_TIME t = vih->AvgTimePerFrame;
  if (width) *width = vih->bmiHeader.biWidth;
  if (height) *height = vih->bmiHeader.biHeight;
  // This frees the format block along with the structure, and vih points into that block, so
  // nothing may be read through vih after it.
  DeleteMediaType(mt);
  return t;
}

// Applications find the filter among the video input devices, by name, and make it through
// the device's moniker; unregistering the module takes it out again.
TEST_F(CaptureGraph, TheFilterIsAVideoInputDevice) {
  board_ = &Plug();
  ASSERT_EQ(LumoTesting::CallModuleExport("DEVENUM.DLL", "DllRegisterServer"), S_OK);
  ICreateDevEnum* devices = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)), S_OK);
  held_.push_back(devices);
  IEnumMoniker* members = nullptr;
  // For a category without members the call answers S_FALSE and gives no enumerator, so S_OK here
  // already shows that something is registered. The same call is repeated after unregistering to
  // see the other answer.
  ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &members, 0), S_OK);
  IMoniker* moniker = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(members->Next(1, &moniker, &fetched), S_OK);
  SafeRelease(members);
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
  VARIANT name;
  VariantInit(&name);
  ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name.bstrVal), u"Corvane Lumo MJPEG Capture Filter");
  // VariantClear frees the string that bstrVal points to, so the name is copied and compared
  // first.
  VariantClear(&name);
  SafeRelease(bag);
  ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter_)), S_OK);
  SafeRelease(moniker);
  CLSID clsid{};
  ASSERT_EQ(filter_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_LumoCaptureFilter);
  // The same pointer is passed to CreateFilter further down, so this reference has to be given up
  // before then.
  SafeRelease(filter_);

  // Its filter data: the merit and two output pins, "~Capture" and "Preview", of one type each.
  const std::string instance = "CLSID\\" + GuidToString(CLSID_VideoInputDeviceCategory) +
                               "\\Instance\\Corvane Lumo MJPEG Capture Filter";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, instance.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  // A value longer than this buffer would make the query return ERROR_MORE_DATA and stop the test
  // at the assertion.
  std::vector<BYTE> data(1024);
  DWORD size = static_cast<DWORD>(data.size()), type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "FilterData", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // Reads a DWORD at a byte offset of the stored data. Going through memcpy means the offset need
  // not suit a DWORD's alignment in memory.
  const auto word = [&](size_t at) {
    DWORD v = 0;
    std::memcpy(&v, &data.at(at), 4);
    return v;
  };
  EXPECT_EQ(word(4), 0x200000u);
  ASSERT_EQ(word(8), 2u);
  for (size_t pin = 0; pin < 2; ++pin) {
    SCOPED_TRACE(pin);
    // The records start after 16 bytes, with the merit at 4 and the pin count at 8. Pin 0 is thus
    // at 16 and pin 1 at 56, so the flags are read at 20 and 60 and the number of media types at
    // 28 and 68.
    const size_t at = 16 + pin * 40;  // a pin's record of 24 bytes and its media type of 16
    EXPECT_EQ(word(at + 4), static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
    EXPECT_EQ(word(at + 12), 1u);
  }

  // Unregistered, it is neither a video input device nor a class COM can make.
  EXPECT_EQ(LumoTesting::CallModuleExport(kModule, "DllUnregisterServer"), S_OK);
  // The device enumerator made before unregistering is used again, so the change must show without
  // making a new one.
  EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &members, 0), S_FALSE);
  EXPECT_EQ(CreateFilter(&filter_), REGDB_E_CLASSNOTREG);
  IUnknown* page = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_LumoCapturePage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&page)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(CaptureGraph, TheFilterAndItsPinAnswerTheirInterfaces) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  for (const IID& iid : {IID_ILumoCaptureOptions, IID_ISpecifyPropertyPages, IID_IAMVideoProcAmp,
                         IID_IAMAnalogVideoDecoder, IID_IBaseFilter, IID_IMediaFilter}) {
    // A successful QueryInterface adds a reference, so each pointer is released at once and the
    // loop leaves the filter's count as it found it.
    IUnknown* p = nullptr;
    EXPECT_EQ(filter_->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK) << GuidToString(iid);
    SafeRelease(p);
  }
  void* none = nullptr;
  // The filter refuses the property set that its pin hands out in the next loop, so a caller has
  // to ask the pin for the category.
  EXPECT_EQ(filter_->QueryInterface(IID_IKsPropertySet, &none), E_NOINTERFACE) << "implemented, not handed out";
  for (const IID& iid : {IID_IKsPropertySet, IID_IAMCrossbar, IID_IAMDroppedFrames, IID_IAMStreamConfig,
                         IID_IAMStreamControl, IID_IAMVideoCompression, IID_IPin}) {
    IUnknown* p = nullptr;
    EXPECT_EQ(pin_->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK) << GuidToString(iid);
    SafeRelease(p);
  }

  CAUUID pages{};
  ASSERT_EQ(FilterAs<ISpecifyPropertyPages>()->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_LumoCapturePage);
  // The array of page identifiers is allocated for the caller, who has to free it with the COM
  // allocator.
  CoTaskMemFree(pages.pElems);

  auto* options = FilterAs<ILumoCaptureOptions>();
  void* object = nullptr;
  EXPECT_EQ(options->GetInternalObject(1, &object), S_OK);
  EXPECT_NE(object, nullptr);
  // Cleared so that the check on index 2 cannot pass on the pointer left by index 1.
  object = nullptr;
  EXPECT_EQ(options->GetInternalObject(2, &object), S_OK);  // the preview pin
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(options->GetInternalObject(3, &object), E_FAIL);
  EXPECT_EQ(options->GetInternalObject(0, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// TV standard
// ---------------------------------------------------------------------------------------------

struct TvRow {
  const char* name;
  BoardPreset preset;
  LONG format;
  HRESULT result;
  bool sends;              // one parameter request with the partial masks
  REFERENCE_TIME frame;    // the offered time per frame afterwards
};

class TvFormat : public CaptureGraph, public ::testing::WithParamInterface<TvRow> {};

TEST_P(TvFormat, ChangesThePeriodAndSendsTheStandardForTheNextCapture) {
  const TvRow row = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeFilter(row.preset));
  auto* decoder = FilterAs<IAMAnalogVideoDecoder>();
  auto* config = PinAs<IAMStreamConfig>();
  LONG current = 0;
  ASSERT_EQ(decoder->get_TVFormat(&current), S_OK);
  // The rows' expectations rest on this start. From another standard, asking for PAL B would be a
  // real change and would send a request.
  ASSERT_EQ(current, AnalogVideo_PAL_B) << "the machine's locale chooses PAL";
  // Empties the record of requests made while the filter was set up, so the count below belongs to
  // put_TVFormat alone.
  TakeSent();

  EXPECT_EQ(decoder->put_TVFormat(row.format), row.result);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), row.sends ? 1u : 0u);
  if (row.sends) {
    const LumoModeParams& p = sent[0].Params();
    // Only one bit each of the video input and compression groups is marked. The other five masks
    // are joined with OR, so a single comparison with 0 proves them all clear.
    EXPECT_EQ(p.VideoInMask, 1u);
    EXPECT_EQ(p.CompressionMask, 2u);
    EXPECT_EQ(p.OverlayMask | p.VideoOutMask | p.AudioInMask | p.AudioOutMask | p.AudioFormatMask, 0u);
  }
  EXPECT_EQ(OfferedFrameTime(config), row.frame);
  LONG after = 0;
  ASSERT_EQ(decoder->get_TVFormat(&after), S_OK);
  // A refused standard must leave PAL B in place. An accepted one reads back as it was put, except
  // SECAM K, which reads back as SECAM B.
  EXPECT_EQ(after, SUCCEEDED(row.result) ? (row.format == AnalogVideo_SECAM_K ? AnalogVideo_SECAM_B : row.format)
                                         : AnalogVideo_PAL_B);
}

// PAL M is accepted on one board and refused on the other, so the answer depends on the decoder
// chip. Where it is accepted it brings the NTSC period, as PAL M has that system's line and field
// rates. The row names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, TvFormat,
    ::testing::Values(TvRow{"SamePalNothingSent", BoardPreset::TarnPlus, AnalogVideo_PAL_B, S_OK, false, kPalFrame},
                      TvRow{"Ntsc", BoardPreset::TarnPlus, AnalogVideo_NTSC_M, S_OK, true, kNtscFrame},
                      TvRow{"PalMOnVpx", BoardPreset::TarnPlus, AnalogVideo_PAL_M, S_OK, true, kNtscFrame},
                      TvRow{"PalMOnSaa7110", BoardPreset::Tarn, AnalogVideo_PAL_M, E_UNEXPECTED, false, kPalFrame},
                      TvRow{"SecamKOnSaa7110", BoardPreset::Tarn, AnalogVideo_SECAM_K, S_OK, true, kPalFrame},
                      TvRow{"PalGNotAccepted", BoardPreset::TarnPlus, AnalogVideo_PAL_G, E_UNEXPECTED, false, kPalFrame},
                      TvRow{"SecamL1NotAccepted", BoardPreset::TarnPlus, AnalogVideo_SECAM_L1, E_UNEXPECTED, false,
                            kPalFrame}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureGraph, TheStandardStaysWhileTheFilterRuns) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  // The answer is E_FAIL here, whereas a standard that is not accepted gives E_UNEXPECTED in the
  // table above. NTSC M itself is accepted when the filter is stopped.
  EXPECT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(AnalogVideo_NTSC_M), E_FAIL);
  ASSERT_EQ(control_->Stop(), S_OK);
}

// ---------------------------------------------------------------------------------------------
// Picture controls and input
// ---------------------------------------------------------------------------------------------

TEST_F(CaptureGraph, PictureControlsReachTheDecoder) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  auto* amp = FilterAs<IAMVideoProcAmp>();
  // The chip is read directly, so the test sees what arrived there and not only what the filter
  // reports. The preset must be one that carries this decoder, or the pointer is null.
  auto* saa = board_->board->DecoderAs<SimBoard::Saa7110>();
  ASSERT_NE(saa, nullptr);
  // The starting values differ from every expected answer except caps. Its 77 is expected back,
  // which shows that GetRange succeeds without writing the capability flags.
  LONG min = -1, max = -1, step = -1, def = -1, caps = 77;
  ASSERT_EQ(amp->GetRange(VideoProcAmp_Hue, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def, caps}), std::vector<LONG>({0, 255, 1, 128, 77}));
  EXPECT_EQ(amp->GetRange(VideoProcAmp_Gain, &min, &max, &step, &def, &caps), E_INVALIDARG);

  constexpr size_t kBrightnessRegister = 0x19;
  const uint8_t before = saa->Get(kBrightnessRegister);
  TakeSent();
  ASSERT_EQ(amp->Set(VideoProcAmp_Brightness, 200, VideoProcAmp_Flags_Manual), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  // A picture control marks the whole video input group, unlike a change of standard, which marks
  // one bit of it.
  EXPECT_EQ(sent[0].Params().VideoInMask, LUMO_MASK_VIDEO_IN);
  EXPECT_EQ(sent[0].Params().Brightness, 200u);
  EXPECT_NE(saa->Get(kBrightnessRegister), before);
  LONG value = 0, flags = 0;
  ASSERT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);

  // The range is 0 to 255, so these are the nearest values outside it at each end.
  for (const LONG bad : {-1, 256}) EXPECT_EQ(amp->Set(VideoProcAmp_Contrast, bad, 0), E_INVALIDARG) << bad;
  EXPECT_EQ(amp->Set(VideoProcAmp_Gamma, 10, 0), E_INVALIDARG);
  // The refused values and the unsupported gamma control are turned down by the filter itself: no
  // parameter request goes to the driver for any of them.
  EXPECT_TRUE(TakeSent(IOCTL_LUMO_SET_PARAMS).empty());
}

TEST_F(CaptureGraph, TheCrossbarRoutesTheVideoInputsAndLineAudio) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter(BoardPreset::Tarn));
  auto* crossbar = PinAs<IAMCrossbar>();
  auto* saa = board_->board->DecoderAs<SimBoard::Saa7110>();
  LONG outputs = 0, inputs = 0;
  ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
  EXPECT_EQ(std::make_pair(outputs, inputs), std::make_pair(LONG{1}, LONG{4}));
  // Output 0 takes the video inputs, such as 0 and 2, and output 1 takes input 3, the line audio.
  // A mismatched pair is S_FALSE and not an error, and so is output 2, which get_CrossbarPinInfo
  // refuses below.
  const struct {
    LONG output, input;
    HRESULT canRoute;
  } routes[] = {{0, 0, S_OK}, {0, 2, S_OK}, {0, 3, S_FALSE}, {1, 3, S_OK}, {1, 0, S_FALSE}, {2, 0, S_FALSE}};
  for (const auto& r : routes) EXPECT_EQ(crossbar->CanRoute(r.output, r.input), r.canRoute) << r.output << r.input;
  // Both results start at -1, so the -1 expected for the refused indexes 4 and 2 means that
  // nothing else was written there. Input 3 is the only audio input and the only one related to
  // pin 1.
  const struct {
    BOOL isInput;
    LONG index;
    HRESULT result;
    LONG related, type;
  } pins[] = {{TRUE, 0, S_OK, 0, PhysConn_Video_Composite}, {TRUE, 1, S_OK, 0, PhysConn_Video_SVideo},
              {TRUE, 2, S_OK, 0, PhysConn_Video_AUX},       {TRUE, 3, S_OK, 1, PhysConn_Audio_Line},
              {TRUE, 4, E_FAIL, -1, -1},                    {FALSE, 0, S_OK, -1, PhysConn_Video_VideoDecoder},
              {FALSE, 1, S_OK, -1, PhysConn_Audio_AudioDecoder}, {FALSE, 2, E_FAIL, -1, -1}};
  for (const auto& p : pins) {
    LONG related = -1, type = -1;
    EXPECT_EQ(crossbar->get_CrossbarPinInfo(p.isInput, p.index, &related, &type), p.result);
    EXPECT_EQ(std::make_pair(related, type), std::make_pair(p.related, p.type)) << p.isInput << p.index;
  }

  LONG routed = -1;
  ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 0);
  // The decoder's whole image is kept, so the comparison after Route notices a change wherever the
  // chip holds its input selection.
  const auto before = saa->Image();
  TakeSent();
  ASSERT_EQ(crossbar->Route(0, 1), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Params().VideoInput, 1u);
  EXPECT_EQ(sent[0].Params().VideoInMask, LUMO_MASK_VIDEO_IN);
  EXPECT_NE(saa->Image(), before) << "the decoder switched its input";
  ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 1);

  // This and the next calls either ask for what already holds or are refused. The empty record at
  // the end covers them all, so none may cost a request to the driver.
  EXPECT_EQ(crossbar->Route(0, 1), S_OK);  // already there
  EXPECT_EQ(crossbar->Route(1, 3), S_OK);  // line audio is always routed
  EXPECT_EQ(crossbar->Route(0, 3), E_FAIL);
  EXPECT_EQ(crossbar->get_IsRoutedTo(1, &routed), E_INVALIDARG);
  EXPECT_TRUE(TakeSent(IOCTL_LUMO_SET_PARAMS).empty());
}

// ---------------------------------------------------------------------------------------------
// Capture format and quality
// ---------------------------------------------------------------------------------------------

// A PAL half picture in field order 0 is one field a sample; the board captures it so.
TEST_F(CaptureGraph, AFormatReachesTheBoardAndIsOfferedFromThenOn) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  auto* config = PinAs<IAMStreamConfig>();
  VIDEOINFOHEADER vih;
  AM_MEDIA_TYPE mt = MjpgType(384, 288, &vih);
  mt.subtype = MEDIASUBTYPE_RGB24;
  EXPECT_EQ(config->SetFormat(&mt), E_INVALIDARG);
  mt.subtype = MEDIASUBTYPE_MJPG;
  // A VIDEOINFOHEADER has 40 bytes before AvgTimePerFrame, so a block of this size ends ahead of
  // both the period and the picture size.
  mt.cbFormat = 40;
  EXPECT_EQ(config->SetFormat(&mt), E_INVALIDARG) << "a format block too short to read";
  // The true size is put back before the later calls, otherwise the format meant to succeed would
  // be refused for its length.
  mt.cbFormat = sizeof(vih);
  EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
  TakeSent();
  ASSERT_EQ(config->SetFormat(&mt), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Params().WindowWidth, 384u);
  EXPECT_EQ(sent[0].Params().WindowHeight, 288u);
  LONG width = 0, height = 0;
  OfferedFrameTime(config, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(LONG{384}, LONG{288}));

  // The graph is built after the format is set, so the connection and the captured pictures have
  // to follow the new size.
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(4, 2000));
  ASSERT_EQ(control_->Stop(), S_OK);
  // Taken after Stop, when streaming has ended, so the last sample is a settled one. Its own size
  // is decoded from the JPEG data and not read from the media type.
  const auto sample = sink_->Samples().back();
  const auto picture = SimBoard::JpegCoder::Decode(sample.bytes.data(), sample.bytes.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(std::make_pair(picture->Width, picture->Height), std::make_pair(384, 288));
  // Although each sample holds a single field, it is stamped with the length of a full PAL frame.
  EXPECT_EQ(sample.stop - sample.start, kPalFrame);
}

// Without a bit rate the target is a ninth of two bytes a pixel, split over the two fields.
TEST_F(CaptureGraph, AFormatWithoutBitRateTargetsANinthOfThePicture) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  // The change of standard sends a parameter request of its own, so it comes before the record is
  // emptied. Done later, it would make the count below 2.
  ASSERT_EQ(FilterAs<IAMAnalogVideoDecoder>()->put_TVFormat(AnalogVideo_NTSC_M), S_OK);
  VIDEOINFOHEADER vih;
  AM_MEDIA_TYPE mt = MjpgType(640, 480, &vih);
  TakeSent();
  ASSERT_EQ(PinAs<IAMStreamConfig>()->SetFormat(&mt), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  // For 640 by 480, two bytes a pixel give 614400 bytes. A ninth of that is 68266 after rounding
  // down, and half of it, 34133, is the target for one field.
  EXPECT_EQ(sent[0].Params().MaxFrameBytes, 68266u / 2);
}

TEST_F(CaptureGraph, QualityMapsOntoTheFrameBytesBetweenTheBounds) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  auto* compression = PinAs<IAMVideoCompression>();
  double q = -1;
  ASSERT_EQ(compression->get_Quality(&q), S_OK);
  const double initial = q;
  TakeSent();
  // Every ordered comparison with a NaN is false, so a test that only asks whether the value is
  // too small or too large would let it through. It therefore needs its own case beside 1.5.
  for (const double bad : {1.5, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(compression->put_Quality(bad), E_INVALIDARG) << bad;
  EXPECT_TRUE(TakeSent().empty());
  ASSERT_EQ(compression->get_Quality(&q), S_OK);
  EXPECT_EQ(q, initial);

  ASSERT_EQ(compression->put_Quality(0.75), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(sent.size(), 1u);
  // A quality change marks just this one bit of the compression group. The capture set-up in the
  // next test marks the whole group.
  EXPECT_EQ(sent[0].Params().CompressionMask, 8u);
  ASSERT_EQ(compression->get_Quality(&q), S_OK);
  // The quality is kept as a whole number of frame bytes and worked back from it, so it returns
  // with a rounding error and cannot be compared exactly.
  EXPECT_NEAR(q, 0.75, 1e-4);
  EXPECT_EQ(compression->put_Quality(0.75), S_OK);
  EXPECT_TRUE(TakeSent().empty()) << "the same size again";

  // A value of -1 is not refused as out of range: it selects the default, which reads back as one
  // half.
  ASSERT_EQ(compression->put_Quality(-1), S_OK);
  ASSERT_EQ(compression->get_Quality(&q), S_OK);
  EXPECT_NEAR(q, 0.5, 1e-4);
  LONG rate = 0;
  ASSERT_EQ(compression->get_KeyFrameRate(&rate), S_OK);
  // In motion JPEG each picture is coded by itself, so every frame is a key frame.
  EXPECT_EQ(rate, 1);
}

// The frame bytes the quality chose go to the board with the next capture set-up.
TEST_F(CaptureGraph, TheQualityReachesTheNextCaptureSetUp) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  TakeSent();
  ASSERT_EQ(PinAs<IAMVideoCompression>()->put_Quality(0.1), S_OK);
  const auto chosen = TakeSent(IOCTL_LUMO_SET_PARAMS);
  ASSERT_EQ(chosen.size(), 1u);
  // Pausing is enough to set up the capture, so the request is looked for without running the
  // graph.
  ASSERT_EQ(control_->Pause(), S_OK);
  const auto setUp = TakeSent(IOCTL_LUMO_CAPTURE_INIT);
  ASSERT_EQ(setUp.size(), 1u);
  // The expected size comes from the earlier request and not from a fixed number, so the test
  // holds whatever bytes a quality of 0.1 maps to.
  EXPECT_EQ(setUp[0].Params().MaxFrameBytes, chosen[0].Params().MaxFrameBytes);
  EXPECT_EQ(setUp[0].Params().CompressionMask, LUMO_MASK_COMPRESSION);
  ASSERT_EQ(control_->Stop(), S_OK);
}

TEST_F(CaptureGraph, StreamCapabilitiesOfBothLineSystems) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  auto* config = PinAs<IAMStreamConfig>();
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_EQ(std::make_pair(count, size), std::make_pair(2, 128));
  // An index past the two entries is not refused: 5 gives the same answer as 1.
  const struct {
    int index;
    ULONG standards;
    LONG width, height, minWidth;
  } rows[] = {{0, 0xA05, 640, 480, 160}, {1, 0x15B0, 768, 576, 192}, {5, 0x15B0, 768, 576, 192}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(r.index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    // Only the capabilities are examined here. The media type still belongs to the caller on each
    // pass and has to be freed.
    DeleteMediaType(mt);
    EXPECT_EQ(caps.guid, MEDIATYPE_Video);
    EXPECT_EQ(caps.VideoStandard, r.standards);
    EXPECT_EQ(std::make_pair(caps.MaxOutputSize.cx, caps.MaxOutputSize.cy), std::make_pair(r.width, r.height));
    EXPECT_EQ(caps.MinOutputSize.cx, r.minWidth);
    EXPECT_EQ(caps.MinFrameInterval, kPalFrame);
    EXPECT_GT(caps.MinBitsPerSecond, 0);
    EXPECT_GE(caps.MaxBitsPerSecond, caps.MinBitsPerSecond) << "no wrap past the 32-bit field";
  }
  EXPECT_EQ(config->GetStreamCaps(0, nullptr, nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Stream control, pin category, dropped-frame arguments
// ---------------------------------------------------------------------------------------------

TEST_F(CaptureGraph, StreamControlRecordsTimesAndThePinIsACapturePin) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  auto* control = PinAs<IAMStreamControl>();
  AM_STREAM_INFO info{};
  ASSERT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, 0u);
  // UNITS is one second in reference time, so these are 10 and 20 seconds.
  const REFERENCE_TIME start = 10 * UNITS, stop = 20 * UNITS;
  ASSERT_EQ(control->StartAt(&start, 7), S_OK);
  ASSERT_EQ(control->GetInfo(&info), S_OK);
  // With a start time recorded but not reached, the pin reports that it is discarding samples as
  // well as that a start is defined.
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(AM_STREAM_INFO_START_DEFINED | AM_STREAM_INFO_DISCARDING));
  EXPECT_EQ(info.dwStartCookie, 7u);
  ASSERT_EQ(control->StopAt(&stop, TRUE, 8), S_OK);
  ASSERT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_EQ(info.tStop, stop);
  EXPECT_EQ(info.dwStopCookie, 8u);
  // Only the stop bit is tested, so the other flags are left open after both times are set.
  EXPECT_TRUE(info.dwFlags & AM_STREAM_INFO_STOP_DEFINED);

  auto* properties = PinAs<IKsPropertySet>();
  GUID category = GUID_NULL;
  DWORD returned = 0;
  ASSERT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
  EXPECT_EQ(returned, 16u);
  // Without a buffer the call succeeds as a query for the size. A buffer of 8 bytes cannot hold
  // the 16-byte category and is refused. An unknown property and an unknown set each have their
  // own error code.
  const struct {
    const GUID* set;
    DWORD id;
    bool withData;
    DWORD size;
    HRESULT result;
  } rows[] = {{&AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, 0, S_OK},
              {&AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 8, E_UNEXPECTED},
              {&AMPROPSETID_Pin, 1 /* the medium */, true, 16, E_PROP_ID_UNSUPPORTED},
              {&GUID_NULL, AMPROPERTY_PIN_CATEGORY, true, 16, E_PROP_SET_UNSUPPORTED}};
  for (const auto& r : rows) {
    returned = 0;
    EXPECT_EQ(properties->Get(*r.set, r.id, nullptr, 0, r.withData ? &category : nullptr, r.size, &returned), r.result);
  }
  // With neither a data buffer nor a place for the size there is nothing to answer into, so this
  // is a pointer error, unlike the size query in the table.
  EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
  DWORD support = 0;
  ASSERT_EQ(properties->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET);

  auto* frames = PinAs<IAMDroppedFrames>();
  LONG n = 0;
  EXPECT_EQ(frames->GetNumDropped(nullptr), E_POINTER);
  EXPECT_EQ(frames->GetDroppedInfo(1, &n, &n), E_NOTIMPL);
  EXPECT_EQ(frames->GetAverageFrameSize(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------------------------

TEST_F(CaptureGraph, OptionsSwitchTheBoardSettingsOnlyWhileNoOneStreams) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  auto* options = FilterAs<ILumoCaptureOptions>();
  LONG value = -1;
  const LONG two = 2, one = 1;
  ASSERT_EQ(options->SetOption(LumoOption_VideoLoop, &one), S_OK);
  ASSERT_EQ(options->GetOption(LumoOption_VideoLoop, &value), S_OK);
  EXPECT_EQ(value, 1);
  // The value 2 has its low bit clear, so it switches the loop off again after the 1 above.
  ASSERT_EQ(options->SetOption(LumoOption_VideoLoop, &two), S_OK);  // only the low bit counts
  ASSERT_EQ(options->GetOption(LumoOption_VideoLoop, &value), S_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(options->SetOption(LumoOption_FieldOrder, &one), S_OK);
  ASSERT_EQ(options->GetOption(LumoOption_FieldOrder, &value), S_OK);
  EXPECT_EQ(value, 1);
  // The field order is not reduced to its low bit as the loop option is: 2 is refused outright.
  EXPECT_EQ(options->SetOption(LumoOption_FieldOrder, &two), E_FAIL);
  EXPECT_EQ(options->SetOption(5, &one), E_FAIL);

  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  // Waiting for a sample makes sure that capture is really under way before the options are tried.
  ASSERT_TRUE(WaitForSamples(1, 2000));
  EXPECT_EQ(options->SetOption(LumoOption_VideoLoop, &one), E_FAIL);
  // While streaming, even reading the field order is refused, not only changing it.
  EXPECT_EQ(options->GetOption(LumoOption_FieldOrder, &value), E_FAIL);
  // Gain passes the filter; the driver answers it (it reads, but does not change, while busy).
  EXPECT_EQ(options->GetOption(LumoOption_AutomaticGainControl, &value), S_OK);
  EXPECT_EQ(options->SetOption(LumoOption_AutomaticGainControl, &one), E_FAIL);
  ASSERT_EQ(control_->Stop(), S_OK);
}

// A stored period of 0 would divide the stamping and the restart arithmetic by zero: the
// standard's period is kept instead.
TEST_F(CaptureGraph, AStoredFramePeriodOfZeroKeepsTheStandardsPeriod) {
  board_ = &Plug();
  // Two filters are made one after the other here, because the stored value has to be changed
  // between the release of the first and the making of the second.
  ASSERT_EQ(CreateFilter(&filter_), S_OK);
  SafeRelease(filter_);  // stores the board's configuration
  const std::u16string key = u"\\Registry\\Machine\\Software\\Corvane Systems\\LumoMJPG\\BoardConfig_1";
  // Shows that the first filter really stored a value under this key and name. Without it, the 0
  // written next could go to a place no filter reads, and the test would pass for nothing.
  ASSERT_TRUE(registry_.Dword(key, u"MicroSecPerFrame"));
  registry_.SetDword(key, u"MicroSecPerFrame", 0);
  ASSERT_EQ(CreateFilter(&filter_), S_OK);
  ASSERT_EQ(filter_->FindPin(u"1", &pin_), S_OK);
  EXPECT_EQ(OfferedFrameTime(PinAs<IAMStreamConfig>()), kPalFrame);
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(3, 2000));
  ASSERT_EQ(control_->Stop(), S_OK);
  const auto last = sink_->Samples().back();
  EXPECT_EQ(last.stop - last.start, kPalFrame);
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

// While one filter streams, the driver refuses another's changes of the capture groups; the
// refused filter stays as it was.
TEST_F(CaptureGraph, ChangesTheDriverRefusesLeaveTheFilterAsItWas) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  IBaseFilter* second = nullptr;
  ASSERT_EQ(CreateFilter(&second), S_OK);
  IPin* secondPin = nullptr;
  ASSERT_EQ(second->FindPin(u"1", &secondPin), S_OK);
  IAMCrossbar* crossbar = nullptr;
  IAMStreamConfig* config = nullptr;
  IAMAnalogVideoDecoder* decoder = nullptr;
  ASSERT_EQ(secondPin->QueryInterface(IID_PPV_ARGS(&crossbar)), S_OK);
  ASSERT_EQ(secondPin->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
  ASSERT_EQ(second->QueryInterface(IID_PPV_ARGS(&decoder)), S_OK);
  LONG width = 0, height = 0;
  // Read before streaming starts, to be compared with what the second filter offers after the
  // refusals.
  const REFERENCE_TIME frame = OfferedFrameTime(config, &width, &height);
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(1, 2000));

  TakeSent();
  // Any failure code will do in these three checks, as the refusal comes from the driver and only
  // its effect on the filter matters.
  EXPECT_TRUE(FAILED(crossbar->Route(0, 1)));
  VIDEOINFOHEADER vih;
  AM_MEDIA_TYPE mt = MjpgType(384, 288, &vih);
  EXPECT_TRUE(FAILED(config->SetFormat(&mt)));
  EXPECT_TRUE(FAILED(decoder->put_TVFormat(AnalogVideo_NTSC_M)));
  // The second filter is not streaming itself, so it does not refuse on its own. It has to ask
  // first and take over the new value only on success, or the checks below would find it changed.
  EXPECT_EQ(TakeSent(IOCTL_LUMO_SET_PARAMS).size(), 3u) << "each was asked of the driver";

  LONG routed = -1, format = 0, nowWidth = 0, nowHeight = 0;
  EXPECT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 0);
  EXPECT_EQ(decoder->get_TVFormat(&format), S_OK);
  EXPECT_EQ(format, AnalogVideo_PAL_B);
  EXPECT_EQ(OfferedFrameTime(config, &nowWidth, &nowHeight), frame) << "the period stays with the standard";
  EXPECT_EQ(std::make_pair(nowWidth, nowHeight), std::make_pair(width, height));
  ASSERT_EQ(control_->Stop(), S_OK);
  // These references are held by the test's own local pointers, so they are released here along
  // with the second filter.
  SafeRelease(decoder);
  SafeRelease(config);
  SafeRelease(crossbar);
  SafeRelease(secondPin);
  SafeRelease(second);
}

// ---------------------------------------------------------------------------------------------
// State changes
// ---------------------------------------------------------------------------------------------

TEST_F(CaptureGraph, StateChangesInEveryOrderLeaveNothingBehind) {
  board_ = &Plug();
  const DWORD process = Machine::CurrentProcessId();
  // Counted with the board plugged in but before the first filter exists, so what the board itself
  // holds is part of the baseline and only the filter's leavings would show.
  const size_t handles = UserHandles::CountOpen(process), mappings = Machine::Mm::UserMappingCount();
  ASSERT_EQ(CreateFilter(&filter_), S_OK);
  ASSERT_EQ(filter_->FindPin(u"1", &pin_), S_OK);
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  enum Step { Stop, Pause, Run };
  // The orders include a Stop before anything has run and the same state asked for twice in a row,
  // which must succeed as well as the real changes.
  const std::vector<std::vector<Step>> orders = {
      {Pause, Stop}, {Run, Stop}, {Pause, Run, Pause, Stop}, {Run, Pause, Run, Stop}, {Stop, Run, Run, Stop},
      {Pause, Pause, Stop, Stop}};
  for (const auto& order : orders) {
    for (const Step step : order) {
      const HRESULT hr = step == Stop ? control_->Stop() : step == Pause ? control_->Pause() : control_->Run();
      // Pause and Run may answer S_FALSE while a change is still completing, so any success code
      // is accepted.
      EXPECT_TRUE(SUCCEEDED(hr)) << step;
      // At 60 ms the pause is longer than a PAL frame of 40 ms, which gives streaming time to get
      // going before the next step.
      Sleep(60);
    }
    HANDLE lock = INVALID_HANDLE_VALUE;
    EXPECT_EQ(LockBoard(&lock, 0, TRUE), S_OK) << "the board lock is free after Stop";
    // The lock taken for the check has to be given back, or the next order would start with the
    // board held.
    LockBoard(&lock, 0, FALSE);
  }
  // Everything that refers to the filter is released before counting, as one remaining reference
  // would keep its handles and mappings alive.
  SafeRelease(control_);
  SafeRelease(graph_);
  SafeRelease(pin_);
  SafeRelease(sink_);
  SafeRelease(filter_);
  EXPECT_EQ(UserHandles::CountOpen(process), handles);
  EXPECT_EQ(Machine::Mm::UserMappingCount(), mappings);
  // This finds the module without adding a reference to it, so it succeeds only while the module
  // is still loaded.
  HMODULE module = GetModuleHandleA(kModule);
  ASSERT_NE(module, nullptr);
  auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK) << "no object of the module is left";
}

}  // namespace
}  // namespace CaptureFilterTest
