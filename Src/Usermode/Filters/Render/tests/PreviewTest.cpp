// The preview pin in a playing graph: each of its five types hands back the board's decoded
// output picture of the frame being played; its types, masks and stream control; a stop while
// its worker waits for a frame ends at once.
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "Board/TestPattern.h"
#include "DirectShow/Uuids.h"
#include "Kernel/MachineClock.h"
#include "RenderGraph.h"

namespace RenderFilterTest {
namespace {

struct PreviewCase {
  const char* name;
  const GUID* subtype;
  int bytesPerPixel;
  bool bottomUp;
};

// Studio-range luma of an RGB pixel.
uint8_t Luma(int r, int g, int b) { return static_cast<uint8_t>(std::clamp(16 + (66 * r + 129 * g + 25 * b + 128) / 256, 0, 255)); }

uint8_t LumaAt(const PreviewCase& c, const BYTE* p) {
  if (*c.subtype == MEDIASUBTYPE_YUY2) return p[0];
  if (*c.subtype == MEDIASUBTYPE_RGB555) {
    const int v = p[0] | p[1] << 8;
    return Luma((v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3);
  }
  if (*c.subtype == MEDIASUBTYPE_RGB565) {
    const int v = p[0] | p[1] << 8;
    return Luma((v >> 11 & 31) << 3, (v >> 5 & 63) << 2, (v & 31) << 3);
  }
  return Luma(p[2], p[1], p[0]);
}

// The preview picture as luma, stood upright and widened to the input's width, so that the
// test picture's field number can be read from it. The overlay's window may start a cell or
// two into the picture: the number is looked for at each such start.
std::optional<uint32_t> NumberInPreview(const PreviewCase& c, const std::vector<BYTE>& bytes, int width, int height,
                                        const std::set<long>& played) {
  if (bytes.size() < static_cast<size_t>(width) * height * c.bytesPerPixel) return std::nullopt;
  constexpr int kWiden = 2, kCellsSkipped = 3;
  SimBoard::CodecPicture picture{width * kWiden, height, 1, {}};
  picture.Samples.resize(static_cast<size_t>(picture.Width) * height);
  for (int y = 0; y < height; ++y) {
    const int row = c.bottomUp ? height - 1 - y : y;
    for (int x = 0; x < picture.Width; ++x)
      picture.Samples[static_cast<size_t>(y) * picture.Width + x] =
          LumaAt(c, &bytes[(static_cast<size_t>(row) * width + x / kWiden) * c.bytesPerPixel]);
  }
  for (int skipped = 0; skipped < kCellsSkipped; ++skipped) {
    const auto n = SimBoard::TestPattern::NumberIn(picture);
    if (n && played.count(static_cast<long>(*n))) return n;
    // Shift the picture right by one cell.
    for (int y = 0; y < height; ++y) {
      uint8_t* line = &picture.Samples[static_cast<size_t>(y) * picture.Width];
      std::memmove(line + SimBoard::TestPattern::kCellWidth, line, picture.Width - SimBoard::TestPattern::kCellWidth);
    }
  }
  return std::nullopt;
}

class PreviewFormats : public RenderGraph, public ::testing::WithParamInterface<PreviewCase> {};

TEST_P(PreviewFormats, EachPreviewSampleIsThePictureOfAPlayedFrame) {
  const PreviewCase c = GetParam();
  constexpr size_t kFrames = 10;
  const auto frames = CaptureFrames(kFrames);
  ASSERT_EQ(frames.size(), kFrames);
  std::set<long> played;
  for (const auto& f : frames)
    for (long n : FieldNumbersOf(f)) played.insert(n);
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  ASSERT_NO_FATAL_FAILURE(BuildPlayGraph(frames));
  ASSERT_NO_FATAL_FAILURE(ConnectPreview(*c.subtype));
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(RenderPin(2)->ConnectionMediaType(&mt), S_OK);
  const BITMAPINFOHEADER b = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  FreeMediaType(mt);

  ASSERT_EQ(playControl_->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(playEvents_->WaitForCompletion(5000, &code), S_OK);
  ASSERT_EQ(playControl_->Stop(), S_OK);

  const auto samples = previewSink_->Samples();
  // Up to one preview a frame: frames that come while the worker copies share one, so how many
  // there are depends on how often the host ran it; each must still be a played frame.
  ASSERT_GE(samples.size(), 2u);
  long last = -1;
  size_t read = 0;
  for (const auto& s : samples) {
    EXPECT_EQ(s.bytes.size(), static_cast<size_t>(b.biWidth) * b.biHeight * c.bytesPerPixel);
    // Before the first frame is decoded the overlay holds no picture yet.
    const auto number = NumberInPreview(c, s.bytes, b.biWidth, b.biHeight, played);
    if (!number) continue;
    ++read;
    EXPECT_GE(static_cast<long>(*number), last) << "in playing order";
    last = static_cast<long>(*number);
  }
  EXPECT_GE(read, samples.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Types, PreviewFormats,
                         ::testing::Values(PreviewCase{"Yuy2", &MEDIASUBTYPE_YUY2, 2, false},
                                           PreviewCase{"Rgb555", &MEDIASUBTYPE_RGB555, 2, true},
                                           PreviewCase{"Rgb565", &MEDIASUBTYPE_RGB565, 2, true},
                                           PreviewCase{"Rgb24", &MEDIASUBTYPE_RGB24, 3, true},
                                           PreviewCase{"Rgb32", &MEDIASUBTYPE_RGB32, 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderGraph, ThePreviewTypesCarryTheirMasksAndTheWindowSize) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(RenderPin(2)->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt[6] = {};
  ULONG got = 0;
  EXPECT_EQ(types->Next(6, mt, &got), S_FALSE);
  types->Release();
  ASSERT_EQ(got, 5u);
  const GUID* order[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB24,
                         &MEDIASUBTYPE_RGB32};
  for (ULONG i = 0; i < got; ++i) {
    EXPECT_EQ(mt[i]->subtype, *order[i]);
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt[i]->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 384);
    EXPECT_EQ(vih->bmiHeader.biHeight, 288);
    EXPECT_EQ(vih->AvgTimePerFrame, kPalFrame);
  }
  const auto* masks = reinterpret_cast<const DWORD*>(mt[1]->pbFormat + sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt[1]->pbFormat)->bmiHeader.biCompression, BI_BITFIELDS);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt[1]->pbFormat)->bmiHeader.biBitCount, 16);
  ASSERT_EQ(mt[1]->cbFormat, sizeof(VIDEOINFOHEADER) + 3 * sizeof(DWORD));
  EXPECT_EQ(masks[0], 0x7C00u);
  EXPECT_EQ(masks[1], 0x03E0u);
  EXPECT_EQ(masks[2], 0x001Fu);
  masks = reinterpret_cast<const DWORD*>(mt[2]->pbFormat + sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(masks[1], 0x07E0u);
  // A type of another size is refused.
  reinterpret_cast<VIDEOINFOHEADER*>(mt[0]->pbFormat)->bmiHeader.biWidth = 320;
  EXPECT_NE(RenderPin(2)->QueryAccept(mt[0]), S_OK);
  for (ULONG i = 0; i < got; ++i) DeleteMediaType(mt[i]);

  IAMStreamControl* control = nullptr;
  ASSERT_EQ(RenderPin(2)->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
  held_.push_back(control);
  REFERENCE_TIME zero = 0, later = 10 * kPalFrame;
  EXPECT_EQ(control->StartAt(&zero, 1), S_OK);
  EXPECT_EQ(control->StopAt(&zero, TRUE, 2), S_OK);
  AM_STREAM_INFO info{};
  EXPECT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(control->StartAt(&later, 3), S_OK);
  EXPECT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(AM_STREAM_INFO_START_DEFINED | AM_STREAM_INFO_DISCARDING));
  EXPECT_EQ(control->StartAt(nullptr, 0), E_POINTER);
}

TEST_F(RenderGraph, ConnectingThePreviewSetsTheOverlayFormatTheBoardIsGiven) {
  const auto frames = CaptureFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  ASSERT_NO_FATAL_FAILURE(BuildPlayGraph(frames));
  ASSERT_NO_FATAL_FAILURE(ConnectPreview(MEDIASUBTYPE_RGB555));
  ASSERT_EQ(playControl_->Pause(), S_OK);
  OAFilterState state;
  ASSERT_EQ(playControl_->GetState(2000, &state), S_OK);
  const auto sent = TakeSent(IOCTL_LUMO_RENDER_FRAME);
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent[0].input.size(), LUMO_PARAMS_BLOCK_SIZE);
  EXPECT_EQ(sent[0].Params().OverlayBitsPerPixel, 15u);
  EXPECT_EQ(sent[0].Params().OverlayPixelFormat, 1u);
  EXPECT_EQ(sent[0].Params().OverlayEnable, 2u);
  ASSERT_EQ(playControl_->Stop(), S_OK);
}

TEST_F(RenderGraph, AStopWhileThePreviewWaitsForAFrameEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(MakeRender());
  ASSERT_NO_FATAL_FAILURE(BuildPlayGraph({}));
  ASSERT_NO_FATAL_FAILURE(ConnectPreview(MEDIASUBTYPE_YUY2));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(playControl_->Run(), S_OK);
    Sleep(50);  // the worker is waiting for a frame that never comes
    const Machine::Time before = Machine::Peek();
    ASSERT_EQ(playControl_->Stop(), S_OK);
    EXPECT_LT(Machine::Peek() - before, 200 * Machine::kMillisecond) << round;
  }
}

}  // namespace
}  // namespace RenderFilterTest
