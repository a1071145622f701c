// The preview pin in a graph beside the capture pin: every preview sample is the board's
// overlay picture of one field of the test pattern, in the chosen format, upright.
#include <algorithm>
#include <cstring>
#include <optional>

#include "Board/OverlayDma.h"
#include "Board/TestPattern.h"
#include "CaptureGraph.h"
#include "DirectShow/BaseClasses/MType.h"
#include "DirectShow/Uuids.h"

namespace CaptureFilterTest {
namespace {

using SimBoard::OverlayDma;
using SimBoard::TestPattern;

// The format appears twice, as the DirectShow subtype to connect with and as the board format used
// to encode the expected pixels, so the two must name the same layout. bottomUp says which way the
// rows lie in the sample.
struct PreviewCase {
  const char* name;
  GUID subtype;
  OverlayDma::Format format;
  bool bottomUp;
};

// A preview picture as the rows of the overlay it was copied from, top row first.
struct Picture {
  // The bytes are only referenced, so the sample's vector has to outlive the Picture.
  const std::vector<BYTE>& bytes;
  int width, height, pixelBytes;
  bool bottomUp;
  const BYTE* Pixel(int x, int y) const {
    // Rows are taken as packed, with no padding between them. In a bottom-up picture of 384 x 288
    // two-byte pixels, y = 0 gives row 287 and so byte 287 * 384 * 2 = 220416.
    const int row = bottomUp ? height - 1 - y : y;
    return bytes.data() + (static_cast<size_t>(row) * width + x) * pixelBytes;
  }
};

// The overlay pixel (x, y) of field `field`, with the picture's top left at (x0, y0) of the
// pattern and every second pattern pixel of a line taken.
void ExpectedPixel(OverlayDma::Format format, uint64_t field, int x0, int y0, int x, int y, BYTE* out) {
  // Each step in the picture is two pattern pixels: with x0 = 10, pixel 3 comes from pattern pixel
  // 16. Positions past the edge repeat the last pattern pixel or line, so a placement that hangs
  // over the edge still has a defined picture.
  const auto at = [&](int i) { return std::clamp(x0 + 2 * i, 0, TestPattern::kWidth - 1); };
  const int line = std::clamp(y0 + y, 0, TestPattern::kHeight - 1);
  uint8_t s[3];
  TestPattern::Sample(field, at(x), line, s);
  // In 4:2:2 two neighbouring pixels share their colour, so an odd pixel keeps its own s[0] but
  // takes s[1] and s[2] from the even pixel before it. Pixel 5 has its brightness from x0 + 10 and
  // its colour from x0 + 8.
  if (format == OverlayDma::Format::Yuv422 && (x & 1)) {
    uint8_t even[3];
    TestPattern::Sample(field, at(x - 1), line, even);
    s[1] = even[1];
    s[2] = even[2];
  }
  OverlayDma::Encode(format, s, x & 1, out);
}

// Gives up at the first differing pixel, which keeps the many wrong candidates of MatchPicture
// cheap. The four bytes of want hold the widest format, RGB32, and only pixelBytes of them are
// compared.
bool RowMatches(const Picture& p, OverlayDma::Format format, uint64_t field, int x0, int y0, int y) {
  BYTE want[4];
  for (int x = 0; x < p.width; ++x) {
    ExpectedPixel(format, field, x0, y0, x, y, want);
    if (std::memcmp(want, p.Pixel(x, y), static_cast<size_t>(p.pixelBytes)) != 0) return false;
  }
  return true;
}

struct Match {
  uint64_t field;
  int x0, y0;
};

// The field and the placement of the pattern that the whole picture shows, if any: the
// field's low bits pick the bar's place, so 16 candidates cover the fields of the run.
std::optional<Match> MatchPicture(const Picture& p, OverlayDma::Format format, uint64_t lastField) {
  // The newest field is tried first: a lastField of 100 gives the candidates 100 down to 37.
  // Adding 64 to the field, rather than taking it from lastField, keeps the unsigned arithmetic
  // from wrapping when fewer than 64 fields have been written.
  for (uint64_t field = lastField; field + 64 > lastField && field > 0; --field)
    for (int y0 = 0; y0 < 32; ++y0)
      for (int x0 = 0; x0 < 64; ++x0) {
        // The top and middle rows are checked first, because comparing whole pictures for up to 64
        // * 32 * 64 candidates would be slow.
        if (!RowMatches(p, format, field, x0, y0, 0) || !RowMatches(p, format, field, x0, y0, p.height / 2)) continue;
        bool all = true;
        for (int y = 0; y < p.height && all; ++y) all = RowMatches(p, format, field, x0, y0, y);
        // The first full match wins, so of two fields that look the same the newer one is
        // reported. The tests therefore compare the placement between samples and not the field.
        if (all) return Match{field, x0, y0};
      }
  return std::nullopt;
}

// The preview pin's offered types, in order.
std::vector<CMediaType> OfferedTypes(IPin* preview) {
  std::vector<CMediaType> offered;
  IEnumMediaTypes* types = nullptr;
  // A pin that cannot enumerate gives an empty list, which the callers see as a wrong count or a
  // missing subtype.
  if (preview->EnumMediaTypes(&types) != S_OK) return offered;
  AM_MEDIA_TYPE* mt = nullptr;
  while (types->Next(1, &mt, nullptr) == S_OK) {
    // The copy has a format block of its own, so the enumerator's allocation can be freed straight
    // away.
    offered.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  types->Release();
  return offered;
}

class PreviewPin : public CaptureGraph {
 protected:
  // FindPin hands out a new reference at each call. It goes into held_, so callers use the pointer
  // without releasing it.
  IPin* Preview() {
    IPin* preview = nullptr;
    EXPECT_EQ(filter_->FindPin(u"2", &preview), S_OK);
    held_.push_back(preview);
    return preview;
  }
};

TEST_F(PreviewPin, OffersTheFiveTypesAtTheOverlayWindowWithMasksForBitfields) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  struct Offered {
    GUID subtype;
    WORD bits;
    DWORD compression;
    ULONG formatLength;
    DWORD masks[3];
  };
  // The length 88 is a bare VIDEOINFOHEADER, and 100 adds three 4-byte colour masks. Both 16-bit
  // RGB types carry masks, since the bit count alone cannot tell 5-5-5 from 5-6-5.
  const Offered want[] = {
      {MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), 88, {}},
      {MEDIASUBTYPE_RGB555, 16, BI_BITFIELDS, 100, {0x7C00, 0x03E0, 0x001F}},
      {MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 100, {0xF800, 0x07E0, 0x001F}},
      {MEDIASUBTYPE_RGB24, 24, BI_RGB, 88, {}},
      {MEDIASUBTYPE_RGB32, 32, BI_RGB, 88, {}},
  };
  const std::vector<CMediaType> offered = OfferedTypes(Preview());
  ASSERT_EQ(offered.size(), std::size(want));
  for (size_t i = 0; i < offered.size(); ++i) {
    SCOPED_TRACE(i);
    const CMediaType& mt = offered[i];
    EXPECT_EQ(*mt.Subtype(), want[i].subtype);
    EXPECT_EQ(*mt.FormatType(), FORMAT_VideoInfo);
    ASSERT_EQ(mt.FormatLength(), want[i].formatLength);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    EXPECT_EQ(vih->bmiHeader.biWidth, 384);  // the default PAL block's overlay window
    EXPECT_EQ(vih->bmiHeader.biHeight, 288);
    EXPECT_EQ(vih->bmiHeader.biBitCount, want[i].bits);
    EXPECT_EQ(vih->bmiHeader.biCompression, want[i].compression);
    // The two-byte types need 221184 bytes, RGB24 331776 and RGB32 442368.
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 288u * 384u * (want[i].bits / 8));
    EXPECT_EQ(vih->AvgTimePerFrame, kPalFrame);
    // Only the longer formats have bytes behind the header, so the others must not be read there.
    if (want[i].formatLength > sizeof(VIDEOINFOHEADER))
      EXPECT_EQ(std::memcmp(mt.Format() + sizeof(VIDEOINFOHEADER), want[i].masks, sizeof(want[i].masks)), 0);
  }
  // A picture of another size than the overlay window is refused.
  CMediaType other = offered[0];
  // CMediaType copies the format block, so these edits leave offered[0] as the pin gave it.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(other.Format());
  vih->bmiHeader.biWidth = 320;
  vih->bmiHeader.biHeight = 240;
  EXPECT_NE(Preview()->QueryAccept(&other), S_OK);
  // An unchanged type is still accepted, and it need not be the first one offered.
  EXPECT_EQ(Preview()->QueryAccept(&offered[3]), S_OK);
}

TEST_F(PreviewPin, AnswersThePreviewCategory) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  IKsPropertySet* props = nullptr;
  ASSERT_EQ(Preview()->QueryInterface(IID_PPV_ARGS(&props)), S_OK);
  held_.push_back(props);
  GUID category{};
  DWORD returned = 0;
  // Graph builders tell a preview pin from a capture pin by this property, not by the pin's name.
  ASSERT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &returned),
            S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_PREVIEW);
}

TEST_F(PreviewPin, CapabilitiesAreThoseOfTheHalvedPicture) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  IAMStreamConfig* config = nullptr;
  ASSERT_EQ(Preview()->QueryInterface(IID_PPV_ARGS(&config)), S_OK);
  held_.push_back(config);
  // The smallest size is half the largest in both directions, for example 192 x 144 under 384 x
  // 288.
  struct Caps {
    int index;
    LONG standards, width, height, minWidth, minHeight;
  };
  // The board has the VPX decoder.
  const Caps want[] = {{0, AnalogVideo_NTSC_M | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60, 320,
                        240, 160, 120},
                       {1, AnalogVideo_PAL_B | AnalogVideo_SECAM_B | AnalogVideo_PAL_N, 384, 288, 192, 144}};
  for (const Caps& w : want) {
    SCOPED_TRACE(w.index);
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(w.index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_YUY2);
    // GetStreamCaps allocates a media type for every index, and the caller has to free it.
    DeleteMediaType(mt);
    EXPECT_EQ(static_cast<LONG>(caps.VideoStandard), w.standards);
    EXPECT_EQ(caps.MaxOutputSize.cx, w.width);
    EXPECT_EQ(caps.MaxOutputSize.cy, w.height);
    EXPECT_EQ(caps.MinOutputSize.cx, w.minWidth);
    EXPECT_EQ(caps.MinOutputSize.cy, w.minHeight);
    EXPECT_EQ(caps.OutputGranularityX, 8);
    EXPECT_EQ(caps.MaxFrameInterval, kPalFrame);
    EXPECT_EQ(caps.MaxBitsPerSecond, w.width * w.height * 16);
  }
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  // Only the subtype is changed in a format the pin itself returned, so the refusal can only come
  // from the subtype.
  mt->subtype = MEDIASUBTYPE_MJPG;
  EXPECT_EQ(config->SetFormat(mt), E_INVALIDARG);
  DeleteMediaType(mt);
}

// Without a capture pin the preview takes the buffers itself: in two-field mode (the default
// PAL format) one sample a frame, on its first field, and the board never runs out of buffers.
TEST_F(PreviewPin, AloneItDeliversOneSampleAFrameOffTheBufferTable) {
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph_)), S_OK);
  ASSERT_EQ(graph_->QueryInterface(IID_PPV_ARGS(&control_)), S_OK);
  // The test keeps its own reference to the sink besides the one the graph takes.
  sink_ = new LumoTesting::RecordingSink(MEDIATYPE_Video);
  sink_->AddRef();
  ASSERT_EQ(graph_->AddFilter(filter_, u"Capture"), S_OK);
  ASSERT_EQ(graph_->AddFilter(sink_, u"Sink"), S_OK);
  ASSERT_EQ(graph_->Connect(Preview(), sink_->InputPin()), S_OK);

  ASSERT_EQ(control_->Run(), S_OK);
  // Both counts start after Run and are used as differences, so fields and samples from the
  // start-up do not count.
  const uint32_t fieldsBefore = board_->board->Overlay().FieldsWritten();
  const size_t samplesBefore = sink_->Samples().size();
  Sleep(2000);
  const size_t samples = sink_->Samples().size() - samplesBefore;
  const uint32_t fields = board_->board->Overlay().FieldsWritten() - fieldsBefore;
  ASSERT_EQ(control_->Stop(), S_OK);
  // Two seconds of PAL are about 100 fields, so 90 leaves some room for the start. A board that
  // stalled for want of buffers would fall well below it.
  EXPECT_GE(fields, 90u);  // two seconds of PAL fields: the capture went on
  // 100 fields should give about 50 samples. The margin of 3 covers a frame cut at either end and
  // the short time between reading the two counters.
  EXPECT_NEAR(static_cast<double>(samples), fields / 2.0, 3.0);
}

class PreviewPictures : public PreviewPin, public ::testing::WithParamInterface<PreviewCase> {
 protected:
  // Returns false and leaves the type alone when the pin does not offer the subtype.
  bool OfferedType(IPin* preview, const GUID& subtype, CMediaType* type) {
    for (const CMediaType& mt : OfferedTypes(preview))
      if (*mt.Subtype() == subtype) {
        *type = mt;
        return true;
      }
    return false;
  }
};

TEST_P(PreviewPictures, AreTheOverlayOfAFieldWhileTheCapturePinDelivers) {
  const PreviewCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeFilter());
  IPin* preview = Preview();
  ASSERT_NO_FATAL_FAILURE(BuildGraph());
  CMediaType type;
  ASSERT_TRUE(OfferedType(preview, c.subtype, &type));
  auto* previewSink = new LumoTesting::RecordingSink(MEDIATYPE_Video, u"Preview");
  previewSink->AddRef();
  held_.push_back(static_cast<IBaseFilter*>(previewSink));
  ASSERT_EQ(graph_->AddFilter(previewSink, u"Preview sink"), S_OK);
  // ConnectDirect with a full type keeps the graph from putting a converter in between, so the
  // sink records exactly the bytes the preview pin wrote.
  ASSERT_EQ(graph_->ConnectDirect(preview, previewSink->InputPin(), &type), S_OK);

  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(WaitForSamples(10, 3000));
  // Polls every 20 ms for at most three seconds. A timeout is not reported here but by the sample
  // count check below.
  for (int waited = 0; waited < 3000 && previewSink->Samples().size() < 5; waited += 20) Sleep(20);
  ASSERT_EQ(control_->Stop(), S_OK);
  // Read after the stop, so it is an upper bound for the field of every recorded sample.
  const uint64_t lastField = board_->board->Overlay().LastField();

  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
  const int width = vih->bmiHeader.biWidth, height = vih->bmiHeader.biHeight;
  const auto samples = previewSink->Samples();
  ASSERT_GE(samples.size(), 5u);
  std::optional<Match> first;
  // Only the last three samples are searched, because each search is long and only the newest
  // fields are candidates. The count check above keeps size() - 3 from wrapping; five samples give
  // 2, 3 and 4.
  for (size_t i = samples.size() - 3; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(samples[i].bytes.size(), vih->bmiHeader.biSizeImage);
    const Picture p{samples[i].bytes, width, height, OverlayDma::BytesPerPixel(c.format), c.bottomUp};
    const std::optional<Match> m = MatchPicture(p, c.format, lastField);
    ASSERT_TRUE(m.has_value());
    // The field moves on from sample to sample, but the picture must stay at the same place in the
    // pattern.
    if (first) EXPECT_TRUE(m->x0 == first->x0 && m->y0 == first->y0);
    // Each sample is compared with the one before it, which makes all three agree.
    first = m;
  }
}

// RGB bitmaps of positive height store the bottom row first, while YUY2 runs from the top down,
// hence the last value of each case.
INSTANTIATE_TEST_SUITE_P(
    Formats, PreviewPictures,
    ::testing::Values(PreviewCase{"YUY2", MEDIASUBTYPE_YUY2, OverlayDma::Format::Yuv422, false},
                      PreviewCase{"RGB555", MEDIASUBTYPE_RGB555, OverlayDma::Format::Rgb15, true},
                      PreviewCase{"RGB565", MEDIASUBTYPE_RGB565, OverlayDma::Format::Rgb16, true},
                      PreviewCase{"RGB24", MEDIASUBTYPE_RGB24, OverlayDma::Format::Rgb24, true},
                      PreviewCase{"RGB32", MEDIASUBTYPE_RGB32, OverlayDma::Format::Rgb32, true}),
    [](const ::testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace CaptureFilterTest
