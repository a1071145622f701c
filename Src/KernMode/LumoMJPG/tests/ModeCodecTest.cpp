// The memory-to-memory codec mode end to end on the simulated board: decompression of captured
// code into a caller's bitmap strip by strip, compression of a bitmap through the still-transfer
// window with the quality search, and the requests' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Board/JpegCoder.h"
#include "Board/OverlayDma.h"
#include "Kernel/Mm.h"
#include "ModeCodec.h"
#include "StreamMachine.h"
#include "Testing/JpegCheck.h"
#include "decomp.h"

namespace {

using SimBoard::BoardPreset;
using SimBoard::LineSystem;
using SimBoard::OverlayDma;

// The codec requests run on first-variant boards only (the second refuses them).
// A caller's bitmap with the descriptor a direct request carries.
struct Bitmap {
  explicit Bitmap(size_t bytes) : Bitmap(std::vector<uint8_t>(bytes, 0xEE)) {}
  explicit Bitmap(std::vector<uint8_t> data) : Data(std::move(data)) {
    Mdl = IoAllocateMdl(Data.data(), static_cast<ULONG>(Data.size()), FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(Mdl);
  }
  ~Bitmap() { IoFreeMdl(Mdl); }
  std::vector<uint8_t> Data;
  PMDL Mdl;
};

class CodecMachine : public DriverTest::StreamMachine {
 public:
  explicit CodecMachine(ULONG bufferSize = 0x60000) : StreamMachine(BoardPreset::TarnPlus, LineSystem::Lines525) {
    MapBuffers(bufferSize, 0);
  }
  // One captured field of the input in buffer 0.
  void CaptureField() {
    LumoModeParams p = Block();
    p.Fields = 1;
    ASSERT_FALSE(SendBlock(IOCTL_LUMO_CAPTURE_FRAME, &p).Finished);
    ASSERT_EQ(FinishWithin(10), STATUS_SUCCESS);
  }
  // A captured field in buffer 0: its header, its code and the picture the code decodes to.
  struct Captured {
    LumoBufferHeader Header;
    std::vector<uint8_t> Code;
    SimBoard::CodecPicture Picture;
  };
  void CaptureDecoded(Captured* out) {
    ASSERT_NO_FATAL_FAILURE(CaptureField());
    out->Header = B()->VideoHeaders[0];
    out->Code.assign(VideoData(0), VideoData(0) + out->Header.Length);
    auto picture = SimBoard::JpegCoder::Decode(out->Code.data(), out->Code.size());
    ASSERT_TRUE(picture);
    out->Picture = std::move(*picture);
  }
  DriverTest::Answer Frame(Bitmap& bitmap) { return Send(IOCTL_LUMO_CODEC_FRAME, nullptr, 0, 0, bitmap.Mdl); }
};

LumoModeParams DecompressBlock(const LumoModeParams& base, DWORD format, ULONG width, ULONG height) {
  LumoModeParams p = base;
  p.DataFormat = format;
  p.Fields = 1;
  p.FieldMode = 1;
  p.Width = p.WindowWidth = width;
  p.Height = p.WindowHeight = height;
  p.XSize = 0;
  return p;
}

ULONG DepthOf(DWORD format) { return format == LUMO_FORMAT_BITMAP16 ? 16 : format == LUMO_FORMAT_BITMAP24 ? 24 : 32; }

OverlayDma::Format PixelsOf(ULONG depth) {
  return depth == 16 ? OverlayDma::Format::Rgb15 : depth == 24 ? OverlayDma::Format::Rgb24 : OverlayDma::Format::Rgb32;
}

// The bottom-up bitmap a decoded picture gives, line `y` of the picture from `lineOf(y)`.
std::vector<uint8_t> ExpectedBitmap(const SimBoard::CodecPicture& picture, ULONG depth, ULONG stride, ULONG lines,
                                    int (*lineOf)(int)) {
  std::vector<uint8_t> out(static_cast<size_t>(stride) * lines, 0xEE);
  const int bytes = static_cast<int>(depth / 8);
  for (ULONG y = 0; y < lines; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const int sy = lineOf(static_cast<int>(y));
      const uint8_t s[3] = {picture.At(x, sy, 0), picture.At(x, sy, 1), picture.At(x, sy, 2)};
      OverlayDma::Encode(PixelsOf(depth), s, x & 1, &out[(lines - 1 - y) * stride + x * bytes]);
    }
  return out;
}

int SameLine(int y) { return y; }
int HalfLine(int y) { return y / 2; }

class Decompress : public ::testing::TestWithParam<DWORD> {};

// A captured field decodes through the driver into the bitmap as the codec decodes it, in every
// depth: bottom-up, line for line, and only the bitmap's bytes are written.
TEST_P(Decompress, ACapturedFieldDecodesIntoTheBitmap) {
  CodecMachine m;
  CodecMachine::Captured c;
  ASSERT_NO_FATAL_FAILURE(m.CaptureDecoded(&c));
  const LumoBufferHeader captured = c.Header;
  const SimBoard::CodecPicture* picture = &c.Picture;

  const ULONG depth = DepthOf(GetParam());
  LumoModeParams p = DecompressBlock(m.Block(), GetParam(), 640, 240);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_DECOMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_DECOMPRESS);
  m.B()->VideoHeaders[0] = captured;  // the set-up handed every buffer back

  const ULONG stride = 640 * depth / 8;
  Bitmap bitmap(stride * 240);
  EXPECT_EQ(m.Frame(bitmap).Status, STATUS_SUCCESS) << m.Chips().Board().Snapshot().LastFailure();
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(bitmap.Data, ExpectedBitmap(*picture, depth, stride, 240, SameLine));
  // The scratch buffers stay reserved for user mode to give back.
  for (ULONG i = 1; i < m.B()->VideoDma.Count; ++i) EXPECT_EQ(m.B()->VideoHeaders[i].State, LUMO_BUFFER_FILLED) << i;
}

// A bitmap twice as tall as a single-field stream gets every line twice: the stride doubles,
// the second pass writes the other line set inside the bitmap. With two free buffers before
// one user mode holds, a strip holds 0x60000 x 2 / 5120 = 153 lines: two strips per pass, and
// the held buffer is never used as scratch.
TEST(DecompressEdges, ATallerBitmapDoublesEveryLineInStripsAboveEachOther) {
  CodecMachine m;
  CodecMachine::Captured c;
  ASSERT_NO_FATAL_FAILURE(m.CaptureDecoded(&c));
  const LumoBufferHeader captured = c.Header;
  const SimBoard::CodecPicture* picture = &c.Picture;

  LumoModeParams p = DecompressBlock(m.Block(), LUMO_FORMAT_BITMAP32, 640, 240);
  p.WindowHeight = 480;
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_DECOMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  m.B()->VideoHeaders[0] = captured;
  ASSERT_EQ(m.B()->VideoDma.Count, 4u);
  const std::vector<uint8_t> held(m.VideoData(3), m.VideoData(3) + 0x60000);
  m.B()->VideoHeaders[3].State = LUMO_BUFFER_FILLED;

  const ULONG stride = 640 * 4;
  Bitmap bitmap(stride * 480);
  EXPECT_EQ(m.Frame(bitmap).Status, STATUS_SUCCESS) << m.Chips().Board().Snapshot().LastFailure();
  EXPECT_EQ(m.Chips().Board().Snapshot().Strips(), 4u);
  EXPECT_EQ(bitmap.Data, ExpectedBitmap(*picture, 32, stride, 480, HalfLine));
  EXPECT_EQ(std::vector<uint8_t>(m.VideoData(3), m.VideoData(3) + 0x60000), held);
}

// Unusable bitmaps and buffers are refused with nothing changed; a codec that never finishes a
// strip fails the picture with the bridge stopped.
TEST(DecompressEdges, RefusalsAndASilentCodec) {
  CodecMachine m;
  ASSERT_NO_FATAL_FAILURE(m.CaptureField());
  const LumoBufferHeader captured = m.B()->VideoHeaders[0];
  LumoModeParams p = DecompressBlock(m.Block(), LUMO_FORMAT_BITMAP24, 640, 240);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_DECOMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  const ULONG bytes = 640 * 3 * 240;
  {
    SCOPED_TRACE("no source");
    Bitmap bitmap(bytes);
    EXPECT_EQ(m.Frame(bitmap).Status, STATUS_INVALID_PARAMETER);
  }
  m.B()->VideoHeaders[0] = captured;
  {
    SCOPED_TRACE("one byte short");
    Bitmap bitmap(bytes - 1);
    EXPECT_EQ(m.Frame(bitmap).Status, STATUS_INVALID_PARAMETER);
    for (ULONG i = 1; i < m.B()->VideoDma.Count; ++i) EXPECT_EQ(m.B()->VideoHeaders[i].State, LUMO_BUFFER_FREE) << i;
    EXPECT_EQ(bitmap.Data, std::vector<uint8_t>(bytes - 1, 0xEE));
  }
  {
    SCOPED_TRACE("no free buffer");
    for (ULONG i = 1; i < m.B()->VideoDma.Count; ++i) m.B()->VideoHeaders[i].State = LUMO_BUFFER_FILLED;
    Bitmap bitmap(bytes);
    EXPECT_EQ(m.Frame(bitmap).Status, STATUS_INVALID_PARAMETER);
    for (ULONG i = 1; i < m.B()->VideoDma.Count; ++i) m.B()->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  }
  {
    SCOPED_TRACE("silent codec");
    m.Chips().Board().Snapshot().SetSilent(true);
    Bitmap bitmap(bytes);
    EXPECT_EQ(m.Frame(bitmap).Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(m.B()->HardwareRunning, 0u);
    EXPECT_EQ(Vexil_ReadReg(m.B(), VEXIL_JPEG_PROCESS) & VEXIL_PROCESS_ACTIVE, 0u);
    EXPECT_EQ(Vexil_ReadReg(m.B(), VEXIL_JPEG_MODE), 0xE0000009u);  // the idle value
  }
}

// A stride below the line bytes is refused at the first picture.
TEST(DecompressEdges, AStrideBelowTheLineIsRefused) {
  CodecMachine m;
  ASSERT_NO_FATAL_FAILURE(m.CaptureField());
  const LumoBufferHeader captured = m.B()->VideoHeaders[0];
  LumoModeParams p = DecompressBlock(m.Block(), LUMO_FORMAT_BITMAP24, 640, 240);
  p.XSize = 640 * 3 - 4;
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_DECOMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  m.B()->VideoHeaders[0] = captured;
  Bitmap bitmap(640 * 3 * 240);
  EXPECT_EQ(m.Frame(bitmap).Status, STATUS_INVALID_PARAMETER);
}

// A frame of two fields decodes into alternate lines of a frame bitmap: the first
// field into the picture's even lines, the second into its odd ones, whether the second field
// follows the first in its buffer or lies in the next buffer.
TEST(DecompressEdges, AFieldPairFillsAlternateLines) {
  for (const bool nextBuffer : {false, true}) {
    SCOPED_TRACE(nextBuffer ? "second field in the next buffer" : "second field in the same buffer");
    CodecMachine m;
    // Two captured fields make the frame.
    ASSERT_NO_FATAL_FAILURE(m.CaptureField());
    std::vector<uint8_t> code(m.VideoData(0), m.VideoData(0) + m.B()->VideoHeaders[0].Length);
    ASSERT_NO_FATAL_FAILURE(m.CaptureField());
    const size_t second = code.size();
    code.insert(code.end(), m.VideoData(0), m.VideoData(0) + m.B()->VideoHeaders[0].Length);
    const auto first = SimBoard::JpegCoder::Decode(code.data(), second);
    const auto other = SimBoard::JpegCoder::Decode(code.data() + second, code.size() - second);
    ASSERT_TRUE(first && other);

    LumoModeParams p = DecompressBlock(m.Block(), LUMO_FORMAT_BITMAP24, 640, 480);
    p.Fields = 0;
    p.FieldMode = 0;
    ASSERT_EQ(m.SendBlock(IOCTL_LUMO_DECOMPRESS_INIT, &p).Status, STATUS_SUCCESS);
    if (nextBuffer) {
      m.FillVideo(0, std::vector<uint8_t>(code.begin(), code.begin() + second), 1);
      m.FillVideo(1, std::vector<uint8_t>(code.begin() + second, code.end()), 1);
    } else {
      m.FillVideo(0, code, 1);
    }
    const ULONG stride = 640 * 3;
    Bitmap bitmap(stride * 480);
    ASSERT_EQ(m.Frame(bitmap).Status, STATUS_SUCCESS) << m.Chips().Board().Snapshot().LastFailure();
    const std::vector<uint8_t> even = ExpectedBitmap(*first, 24, stride, 240, SameLine);
    const std::vector<uint8_t> odd = ExpectedBitmap(*other, 24, stride, 240, SameLine);
    for (ULONG y = 0; y < 480; ++y) {
      const std::vector<uint8_t>& from = y % 2 ? odd : even;
      const size_t at = (239 - y / 2) * stride;
      ASSERT_TRUE(std::equal(from.begin() + at, from.begin() + at + stride, bitmap.Data.begin() + (479 - y) * stride))
          << "picture line " << y;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------------------------

constexpr ULONG kWidth = 640;
constexpr ULONG kHeight = 240;

// The test picture as RGB, its top line first.
std::vector<uint8_t> PictureRgb() { return LumoTest::TestPicture(kWidth, kHeight, 3, 7); }

// A bottom-up 24-bit bitmap of the picture.
std::vector<uint8_t> Bitmap24(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(kWidth * 3 * kHeight);
  for (ULONG y = 0; y < kHeight; ++y)
    for (ULONG x = 0; x < kWidth; ++x) {
      const uint8_t* s = &rgb[(y * kWidth + x) * 3];
      uint8_t* d = &out[((kHeight - 1 - y) * kWidth + x) * 3];
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  return out;
}

// RGB, top line first, of a decoded picture as the front end converts it.
std::vector<uint8_t> RgbOf(const SimBoard::CodecPicture& picture) {
  std::vector<uint8_t> out;
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      const uint8_t s[3] = {picture.At(x, y, 0), picture.At(x, y, 1), picture.At(x, y, 2)};
      uint8_t bgr[3];
      OverlayDma::Encode(OverlayDma::Format::Rgb24, s, false, bgr);
      out.insert(out.end(), {bgr[2], bgr[1], bgr[0]});
    }
  return out;
}

LumoModeParams CompressBlock(const LumoModeParams& base, DWORD maxBytes) {
  LumoModeParams p = base;
  p.DataFormat = LUMO_FORMAT_BITMAP24;
  p.Fields = 1;
  p.Width = p.WindowWidth = kWidth;
  p.Height = p.WindowHeight = kHeight;
  p.XSize = 0;
  p.MaxFrameBytes = maxBytes;
  return p;
}

// A bitmap compressed by the driver is a JPEG a standard decoder opens as the bitmap within
// JPEG's loss, and the driver decodes it back into the same picture in every depth.
TEST(Compress, ABitmapRoundTripsThroughTheCodecInEveryDepth) {
  CodecMachine m;
  LumoModeParams p = CompressBlock(m.Block(), 0);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_COMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_COMPRESS);
  const std::vector<uint8_t> rgb = PictureRgb();
  Bitmap bitmap(Bitmap24(rgb));
  const std::vector<uint8_t> sent = bitmap.Data;
  ASSERT_EQ(m.Frame(bitmap).Status, STATUS_SUCCESS) << m.Chips().Board().Still().LastFailure();
  EXPECT_EQ(bitmap.Data, sent);  // the bitmap is only read
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  const LumoBufferHeader h = m.B()->VideoHeaders[0];
  EXPECT_EQ(h.State, LUMO_BUFFER_FILLED);
  EXPECT_EQ(h.Stamp, p.Quality);  // no search with a defaulted target
  ASSERT_GT(h.Length, 1000u);
  const std::vector<uint8_t> code(m.VideoData(0), m.VideoData(0) + h.Length);
  EXPECT_TRUE(LumoTest::WalkJpeg(code).Error.empty());
  const auto picture = SimBoard::JpegCoder::Decode(code.data(), code.size());
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->Width, static_cast<int>(kWidth));
  ASSERT_EQ(picture->Height, static_cast<int>(kHeight));
  EXPECT_GT(LumoTest::Psnr(RgbOf(*picture), rgb), 30.0);

  for (DWORD format : {LUMO_FORMAT_BITMAP16, LUMO_FORMAT_BITMAP24, LUMO_FORMAT_BITMAP32}) {
    SCOPED_TRACE(format);
    LumoModeParams d = DecompressBlock(m.Block(), format, kWidth, kHeight);
    ASSERT_EQ(m.SendBlock(IOCTL_LUMO_DECOMPRESS_INIT, &d).Status, STATUS_SUCCESS);
    std::memcpy(m.VideoData(0), code.data(), code.size());
    m.B()->VideoHeaders[0] = h;
    const ULONG depth = DepthOf(format);
    Bitmap out(kWidth * depth / 8 * kHeight);
    ASSERT_EQ(m.Frame(out).Status, STATUS_SUCCESS) << m.Chips().Board().Snapshot().LastFailure();
    EXPECT_EQ(out.Data, ExpectedBitmap(*picture, depth, kWidth * depth / 8, kHeight, SameLine));
  }
}

// A frame bitmap with both fields is sent as two fields of alternate lines: the code holds two
// JPEG fields, the first of the picture's even lines, the second of its odd ones.
TEST(Compress, AFieldPairIsCodedAsTwoFieldsOfAlternateLines) {
  CodecMachine m;
  LumoModeParams p = CompressBlock(m.Block(), 0);
  p.Fields = 0;
  p.Height = 2 * kHeight;
  p.WindowHeight = kHeight;  // the codec's frame header: one field
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_COMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  // Even lines of one picture, odd lines of another.
  const std::vector<uint8_t> evenRgb = PictureRgb();
  const std::vector<uint8_t> oddRgb = LumoTest::TestPicture(kWidth, kHeight, 3, 11);
  std::vector<uint8_t> frameRgb;
  for (ULONG y = 0; y < 2 * kHeight; ++y) {
    const auto& from = y % 2 ? oddRgb : evenRgb;
    frameRgb.insert(frameRgb.end(), from.begin() + (y / 2) * kWidth * 3, from.begin() + (y / 2 + 1) * kWidth * 3);
  }
  std::vector<uint8_t> frame(kWidth * 3 * 2 * kHeight);
  for (ULONG y = 0; y < 2 * kHeight; ++y)
    for (ULONG x = 0; x < kWidth; ++x) {
      const uint8_t* s = &frameRgb[(y * kWidth + x) * 3];
      uint8_t* d = &frame[((2 * kHeight - 1 - y) * kWidth + x) * 3];
      d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
  Bitmap bitmap(std::move(frame));
  ASSERT_EQ(m.Frame(bitmap).Status, STATUS_SUCCESS) << m.Chips().Board().Still().LastFailure();
  const LumoBufferHeader h = m.B()->VideoHeaders[0];
  const std::vector<uint8_t> code(m.VideoData(0), m.VideoData(0) + h.Length);
  size_t second = 0;
  for (size_t i = 2; i + 1 < code.size() && !second; ++i)
    if (code[i] == 0xFF && code[i + 1] == 0xD8) second = i;
  ASSERT_GT(second, 0u);
  const auto first = SimBoard::JpegCoder::Decode(code.data(), second);
  const auto other = SimBoard::JpegCoder::Decode(code.data() + second, code.size() - second);
  ASSERT_TRUE(first && other);
  EXPECT_GT(LumoTest::Psnr(RgbOf(*first), evenRgb), 30.0);
  EXPECT_GT(LumoTest::Psnr(RgbOf(*other), oddRgb), 30.0);
}

// A requested size becomes the codec's budget: the code stays within 95-100 % of it, which the
// search keeps at the requested quality.
TEST(Compress, TheCodeStaysWithinTheRequestedSize) {
  CodecMachine m;
  const DWORD target = 4000;
  LumoModeParams p = CompressBlock(m.Block(), target);
  p.Quality = 9000;
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_COMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  Bitmap bitmap(Bitmap24(PictureRgb()));
  ASSERT_EQ(m.Frame(bitmap).Status, STATUS_SUCCESS) << m.Chips().Board().Still().LastFailure();
  const LumoBufferHeader h = m.B()->VideoHeaders[0];
  EXPECT_LE(h.Length, target);
  EXPECT_GE(h.Length, target * 95 / 100);
  EXPECT_EQ(h.Stamp, 9000u);
  EXPECT_EQ(m.Chips().Board().Still().Pictures(), 1u);
  EXPECT_TRUE(SimBoard::JpegCoder::Decode(m.VideoData(0), h.Length));
}

// The quality search step by step: sizes in, the quality set (or 0 = keep the result).
TEST(Compress, AdjustScalingSearchesByHalvingSteps) {
  BoardExtension board{};
  board.VideoBufferSize = 0x60000;
  board.CodecParams.MaxFrameBytes = 100000;
  board.MaxQuality = 10000;
  const struct {
    const char* name;
    ULONG startQuality;  // 0: as the step before left it
    ULONG size;
    bool first;
    ULONG adjusted;
    DWORD quality;
  } steps[] = {
      {"within 95-100 % keeps the requested quality", 5000, 97000, true, 0, 5000},
      {"40 % above lowers by 128", 5000, 140000, true, 1, 4872},
      {"still too large: the same step", 0, 120000, false, 1, 4744},
      {"overshot: half the step up", 0, 80000, false, 1, 4808},
      {"too large again: half down, at least 50", 0, 110000, false, 1, 4758},
      {"too small: a rise below 50 stops", 0, 50000, false, 0, 4758},
      {"empty first result drops by 512", 5000, 0, true, 1, 4488},
      {"far too small at the maximum keeps it", 10000, 10000, true, 0, 10000},
      {"far too small below it rises by 1024", 8000, 10000, true, 1, 9024},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.startQuality) board.CodecParams.Quality = s.startQuality;
    EXPECT_EQ(AdjustScaling(&board, s.size, s.first), s.adjusted);
    EXPECT_EQ(board.CodecParams.Quality, s.quality);
  }
  // A defaulted target keeps whatever came out.
  board.TargetDefaulted = 1;
  board.CodecParams.Quality = 5000;
  EXPECT_EQ(AdjustScaling(&board, 140000, TRUE), 0u);
}

// A 16-bit bitmap is not compressed; a silent codec and a short bitmap fail the picture.
TEST(Compress, RefusalsAndASilentCodec) {
  CodecMachine m;
  LumoModeParams p16 = CompressBlock(m.Block(), 0);
  p16.DataFormat = LUMO_FORMAT_BITMAP16;
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_COMPRESS_INIT, &p16).Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_NONE);

  LumoModeParams p = CompressBlock(m.Block(), 0);
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_COMPRESS_INIT, &p).Status, STATUS_SUCCESS);
  {
    Bitmap shortBitmap(kWidth * 3 * kHeight - 1);
    EXPECT_EQ(m.Frame(shortBitmap).Status, STATUS_INVALID_PARAMETER);
  }
  {
    for (ULONG i = 0; i < m.B()->VideoDma.Count; ++i) m.B()->VideoHeaders[i].State = LUMO_BUFFER_FILLED;
    Bitmap bitmap(kWidth * 3 * kHeight);
    EXPECT_EQ(m.Frame(bitmap).Status, STATUS_INVALID_PARAMETER);
    for (ULONG i = 0; i < m.B()->VideoDma.Count; ++i) m.B()->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  }
  m.Chips().Board().Still().SetSilent(true);
  Bitmap bitmap(kWidth * 3 * kHeight);
  EXPECT_EQ(m.Frame(bitmap).Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(Vexil_ReadReg(m.B(), VEXIL_JPEG_MODE), 0xE0000009u);
  EXPECT_EQ(m.B()->VideoHeaders[0].State, LUMO_BUFFER_FREE);
}

INSTANTIATE_TEST_SUITE_P(Depths, Decompress,
                         ::testing::Values(LUMO_FORMAT_BITMAP16, LUMO_FORMAT_BITMAP24, LUMO_FORMAT_BITMAP32));

}  // namespace
