// The memory-to-memory codec mode end to end on the simulated board: decompression of captured
// code into a caller's bitmap strip by strip, compression of a bitmap through the still-transfer
// window with the quality search, and the requests' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Board/JpegCoder.h"
#include "Board/OverlayDma.h"
#include "Kernel/Mm.h"
#include "ModeCodec.h"
#include "StreamMachine.h"

namespace {

using SimBoard::BoardPreset;
using SimBoard::LineSystem;
using SimBoard::OverlayDma;

// A caller's bitmap with the descriptor a direct request carries.
struct Bitmap {
  explicit Bitmap(size_t bytes) : Data(bytes, 0xEE) {
    Mdl = IoAllocateMdl(Data.data(), static_cast<ULONG>(Data.size()), FALSE, FALSE, nullptr);
    MmBuildMdlForNonPagedPool(Mdl);
  }
  ~Bitmap() { IoFreeMdl(Mdl); }
  std::vector<uint8_t> Data;
  PMDL Mdl;
};

class CodecMachine : public DriverTest::StreamMachine {
 public:
  explicit CodecMachine(ULONG bufferSize = 0x60000) : StreamMachine(BoardPreset::TarnPlusRimble, LineSystem::Lines525) {
    MapBuffers(bufferSize, 0);
  }
  // One captured field of the input in buffer 0.
  void CaptureField() {
    LumoModeParams p = Block();
    p.Fields = 1;
    ASSERT_FALSE(SendBlock(IOCTL_LUMO_CAPTURE_FRAME, &p).Finished);
    ASSERT_EQ(FinishWithin(10), STATUS_SUCCESS);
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
  ASSERT_NO_FATAL_FAILURE(m.CaptureField());
  const LumoBufferHeader captured = m.B()->VideoHeaders[0];
  const std::vector<uint8_t> code(m.VideoData(0), m.VideoData(0) + captured.Length);
  const auto picture = SimBoard::JpegCoder::Decode(code.data(), code.size());
  ASSERT_TRUE(picture);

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
  ASSERT_NO_FATAL_FAILURE(m.CaptureField());
  const LumoBufferHeader captured = m.B()->VideoHeaders[0];
  const std::vector<uint8_t> code(m.VideoData(0), m.VideoData(0) + captured.Length);
  const auto picture = SimBoard::JpegCoder::Decode(code.data(), code.size());
  ASSERT_TRUE(picture);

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

INSTANTIATE_TEST_SUITE_P(Depths, Decompress,
                         ::testing::Values(LUMO_FORMAT_BITMAP16, LUMO_FORMAT_BITMAP24, LUMO_FORMAT_BITMAP32));

}  // namespace
