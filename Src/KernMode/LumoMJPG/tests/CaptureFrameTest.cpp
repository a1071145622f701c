// Single-frame capture end to end on the simulated board: the request stays pending while the
// bridge codes the input into buffer 0, and the single-frame DPC work completes it.
#include <gtest/gtest.h>

#include <vector>

#include "Board/TestPattern.h"
#include "DpcCap.h"
#include "ModeCapSingle.h"
#include "StreamMachine.h"
#include "Testing/JpegCheck.h"

namespace {

using SimBoard::BoardPreset;
using SimBoard::LineSystem;

const LumoParamResult& ResultIn(const LumoModeParams& p) { return reinterpret_cast<const LumoParamResult&>(p); }

// The picture of a decoded field against the test pattern it carries the number of.
double PsnrAgainstPattern(const SimBoard::CodecPicture& picture) {
  const auto number = SimBoard::TestPattern::NumberIn(picture);
  if (!number) return 0;
  const SimBoard::CodecPicture pattern = SimBoard::TestPattern::Field(*number);
  std::vector<uint8_t> cut;
  for (int y = 0; y < picture.Height; ++y) {
    const auto* line = &pattern.Samples[static_cast<size_t>(y) * pattern.Width * 3];
    cut.insert(cut.end(), line, line + picture.Width * 3);
  }
  return LumoTest::Psnr(picture.Samples, cut);
}

class CaptureFrame : public ::testing::TestWithParam<LineSystem> {};

// The frame published is the bridge's second, in buffer 0 (which user mode had not given
// back), and decodes to the input's picture; the bridge is stopped afterwards.
TEST_P(CaptureFrame, TheSecondFrameArrivesInBufferZeroAndDecodesToTheInput) {
  DriverTest::StreamMachine m(BoardPreset::TarnPlusRimble, GetParam());
  m.MapBuffers(0x40000, 0);
  m.B()->VideoHeaders[0].State = LUMO_BUFFER_FILLED;
  LumoModeParams p = m.Block();
  p.Fields = 1;
  const DriverTest::Answer start = m.SendBlock(IOCTL_LUMO_CAPTURE_FRAME, &p);
  ASSERT_FALSE(start.Finished);
  EXPECT_EQ(ResultIn(p).CompressionMask, LUMO_MASK_COMPRESSION);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  EXPECT_EQ(m.B()->VideoHeaders[0].State, LUMO_BUFFER_FREE);

  EXPECT_EQ(m.FinishWithin(10), STATUS_SUCCESS);
  EXPECT_EQ(m.Dma().Transfers(), 2u);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  const LumoBufferHeader h = m.B()->VideoHeaders[0];
  EXPECT_EQ(h.State, LUMO_BUFFER_FILLED);
  EXPECT_EQ(h.Stamp, 1u);  // the bridge's count of its second frame
  for (ULONG i = 1; i < m.B()->VideoDma.Count; ++i) EXPECT_EQ(m.B()->VideoHeaders[i].State, LUMO_BUFFER_FREE) << i;
  const auto picture = SimBoard::JpegCoder::Decode(m.VideoData(0), h.Length);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, static_cast<int>(p.WindowWidth));
  EXPECT_GT(PsnrAgainstPattern(*picture), 30.0);

  const uint32_t transfers = m.Dma().Transfers();
  m.Fields(4);
  EXPECT_EQ(m.Dma().Transfers(), transfers);
}

INSTANTIATE_TEST_SUITE_P(Lines, CaptureFrame, ::testing::Values(LineSystem::Lines625, LineSystem::Lines525));

// Buffers mapped and a bridge that codes nothing: the single frame started stays pending. The
// block is the request's buffer and outlives it.
void StartStalledFrame(DriverTest::StreamMachine& m, LumoModeParams* p) {
  m.MapBuffers(0x40000, 0);
  m.Dma().SetTransferStalled(true);
  *p = m.Block();
  p->Fields = 1;
  ASSERT_FALSE(m.SendBlock(IOCTL_LUMO_CAPTURE_FRAME, p).Finished);
}

// No frame within 101 counted frames (two fields each): the request fails, the bridge stops.
TEST(CaptureFrameEdges, NoFrameWithin101FramesFailsWithTheBridgeStopped) {
  DriverTest::StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  LumoModeParams p;
  ASSERT_NO_FATAL_FAILURE(StartStalledFrame(m, &p));
  EXPECT_EQ(m.FinishWithin(2 * DPCCAP_SINGLE_FRAME_TIMEOUT - 2), STATUS_PENDING);
  EXPECT_EQ(m.FinishWithin(6), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(m.B()->VideoHeaders[0].State, LUMO_BUFFER_FREE);
  // The queue moves on.
  EXPECT_TRUE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
}

// Without mapped buffers there is no buffer 0 and no frame counter to time out by: the request
// fails at once and nothing is started.
TEST(CaptureFrameEdges, WithoutMappedBuffersItFailsAtOnceAndStartsNothing) {
  DriverTest::StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  const DriverTest::Answer a = m.SendBlock(IOCTL_LUMO_CAPTURE_FRAME, &p);
  ASSERT_TRUE(a.Finished);
  EXPECT_EQ(a.Status, STATUS_UNSUCCESSFUL);
  EXPECT_NE(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  m.Fields(4);
  EXPECT_EQ(m.Dma().Transfers(), 0u);
}

// The buffers unmapped while the frame is awaited: the request ends, the bridge stops.
TEST(CaptureFrameEdges, UnmappingWhileTheFrameIsAwaitedEndsTheRequest) {
  DriverTest::StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  LumoModeParams p;
  ASSERT_NO_FATAL_FAILURE(StartStalledFrame(m, &p));
  EXPECT_EQ(m.FinishWithin(4), STATUS_PENDING);
  AcquireMappingLock(m.B());
  ReleaseBufferDescriptor(m.B(), m.Client());
  ReleaseMappingLock(m.B());
  EXPECT_EQ(m.FinishWithin(4), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
}

// A settings-aware client whose overlay is refused still gets its frame; the answer shows the
// overlay group failed.
TEST(CaptureFrameEdges, ARefusedOverlayStillGivesTheFrame) {
  DriverTest::StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  m.B()->SettingsAware = 1;
  LumoModeParams p = m.Block();
  p.Fields = 1;
  p.OverlayEnable = 1;
  p.OverlayBlockId = 4;  // only 5 is known
  ASSERT_FALSE(m.SendBlock(IOCTL_LUMO_CAPTURE_FRAME, &p).Finished);
  EXPECT_EQ(ResultIn(p).OverlayMask, 0u);
  EXPECT_EQ(ResultIn(p).CompressionMask, LUMO_MASK_COMPRESSION);
  EXPECT_EQ(m.FinishWithin(10), STATUS_SUCCESS);
  EXPECT_EQ(m.B()->VideoHeaders[0].State, LUMO_BUFFER_FILLED);
}

// A set-up that fails completes at once with the groups marked and the board in mode none.
TEST(CaptureFrameEdges, AFailingSetUpCompletesAtOnce) {
  DriverTest::StreamMachine m(BoardPreset::TarnPlusRimble, LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  p.WindowHeight = 700;  // taller than two fields: the strip side refuses it
  const DriverTest::Answer a = m.SendBlock(IOCTL_LUMO_CAPTURE_FRAME, &p);
  ASSERT_TRUE(a.Finished);
  EXPECT_EQ(a.Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_NONE);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
  EXPECT_EQ(m.B()->IrqMask, 0u);
}

}  // namespace
