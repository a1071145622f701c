// The capture set-up and the board reset, on boards with their chips as the bring-up leaves them.
#include <gtest/gtest.h>

#include "Board/AudioCodec.h"
#include "CodecBoard.h"
#include "Decoder.h"
#include "ModeCap.h"
#include "Sync.h"
#include "Vexil.h"
#include "audio.h"
#include "vidinout.h"
#include "z36050.h"

namespace {

using SimBoard::BoardPreset;

// Exercises capture set-up, hardware reset and the small Sync routines against simulated boards.
// Most tests build a StartedBoard, which brings up decoder, video routing and coder in that order,
// then change the parameter block or the extension's fields, make one driver call and read back
// the extension and the simulated chips. The parameter block built here starts with neutral
// picture controls and the same standard for input and output, so a test changes only what it is
// about. The pause and position tests need no chips and work on a bare zeroed extension.
LumoModeParams CaptureParams(DWORD standard, DWORD videoInFlags = LUMO_VIN_FLAG_AGC) {
  LumoModeParams p = CodecTest::CodecBoard::Params();
  p.VideoInStandard = standard;
  p.VideoOutStandard = standard;
  p.VideoInput = 0;
  p.Hue = p.Saturation = p.Contrast = p.Brightness = p.Sharpness = 128;
  p.VideoInFlags = videoInFlags;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  return p;
}

// A board brought up chip by chip as far as the capture path needs.
class StartedBoard : public CodecTest::CodecBoard {
 public:
  // The comma expression resets the simulated machine before the base class is constructed. Moved
  // into the body, the reset would run after the board had been built.
  explicit StartedBoard(BoardPreset preset) : CodecBoard((Machine::ResetForTest(), preset)) {
    LumoModeParams p = CaptureParams(LUMO_STD_NTSC);
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor. The bring-up is NTSC, so a PAL set-up later has a standard to change.
    EXPECT_EQ(DecoderInit(Ext(), &p), 0u);
    EXPECT_EQ(VideoInOutInit(Ext(), &p, VIDINOUT_MODE_LIVE), 0u);
    EXPECT_EQ(CoderInit(Ext()), 0u);
  }
};

class ModeCapTest : public ::testing::TestWithParam<BoardPreset> {};

TEST_P(ModeCapTest, CaptureSetUpConfiguresTheWholePathAndKeepsTheCompressionGroup) {
  struct Case {
    DWORD standard;
    // One field in units of 100 ns: 50 fields a second last 20 ms, or 200000, and 60000/1001
    // fields a second give 166833.
    ULONG period;
  } cases[] = {{LUMO_STD_PAL, 200000}, {LUMO_STD_NTSC, 166833}, {LUMO_STD_PAL_M, 166833}, {LUMO_STD_NTSC_ALT, 166833}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    StartedBoard b(GetParam());
    LumoModeParams p = CaptureParams(c.standard);
    p.Quality = 4321;
    // Starts non-zero so that the 0 checked below proves the set-up writes the mask on success
    // too.
    ULONG failures = 0xFF;
    ASSERT_EQ(SetupHardwareCapture(b.Ext(), &p, &failures), 1u);
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(b.Ext()->Mode, LUMO_MODE_CAPTURE);
    EXPECT_EQ(b.Ext()->CaptureTimeout, MODECAP_TIMEOUT_OFF);
    EXPECT_EQ(b.Ext()->BufferPeriod, c.period);
    EXPECT_EQ(b.Ext()->CurrentParams.Quality, 4321u);
    EXPECT_EQ(b.Ext()->CurrentParams.Width, p.Width);
    EXPECT_EQ(b.Ext()->CurrentParams.CompressionMask, 0u);  // the copy's own mask is not a group word
    EXPECT_EQ(b.Ext()->RoutingMode, VIDINOUT_MODE_LOOP);
    EXPECT_EQ(b.Ext()->VideoInCurrent.Standard, c.standard);
  }
}

// The flag and mode names cross over: with LUMO_VIN_FLAG_LOOP the set-up picks VIDINOUT_MODE_LIVE,
// and without it, as in the test above, VIDINOUT_MODE_LOOP.
TEST_P(ModeCapTest, LoopFlagRoutesTheInputLive) {
  StartedBoard b(GetParam());
  LumoModeParams p = CaptureParams(LUMO_STD_PAL, LUMO_VIN_FLAG_AGC | LUMO_VIN_FLAG_LOOP);
  ULONG failures = 0;
  ASSERT_EQ(SetupHardwareCapture(b.Ext(), &p, &failures), 1u);
  EXPECT_EQ(b.Ext()->RoutingMode, VIDINOUT_MODE_LIVE);
}

TEST_P(ModeCapTest, AWindowTheStripControllerRefusesFailsVideoInAndCompression) {
  StartedBoard b(GetParam());
  LumoModeParams p = CaptureParams(LUMO_STD_PAL);
  p.WindowHeight = 2000;  // taller than two fields
  ULONG failures = 0;
  EXPECT_EQ(SetupHardwareCapture(b.Ext(), &p, &failures), 0u);
  EXPECT_EQ(failures, LUMO_FAILED_VIDEO_IN | LUMO_FAILED_COMPRESSION);
  EXPECT_EQ(b.Ext()->Mode, LUMO_MODE_CAPTURE);  // the steps before stay done
  EXPECT_EQ(b.Ext()->CurrentParams.Width, 0u);  // nothing kept
}

INSTANTIATE_TEST_SUITE_P(Boards, ModeCapTest,
                         testing::Values(BoardPreset::Tarn, BoardPreset::TarnPlus, BoardPreset::TarnPlusRimble),
                         [](const testing::TestParamInfo<BoardPreset>& i) {
                           // Names in a suite must be unique, so another preset that fell into the
                           // default branch would clash with SecondVariant.
                           switch (i.param) {
                             case BoardPreset::Tarn: return "Saa7110";
                             case BoardPreset::TarnPlus: return "Vpx";
                             default: return "SecondVariant";
                           }
                         });

TEST(ModeCap, ADecoderThatStopsAnsweringFailsVideoIn) {
  StartedBoard b(BoardPreset::TarnPlus);
  LumoModeParams p = CaptureParams(LUMO_STD_PAL);
  p.Hue = 10;  // something for the decoder to write
  // Done after the bring-up, which needs a decoder that answers; only the set-up meets the silent
  // one.
  b.Board().Decoder()->SetPresent(false);
  ULONG failures = 0;
  EXPECT_EQ(SetupHardwareCapture(b.Ext(), &p, &failures), 0u);
  // The compression bit stays clear here, unlike after a refused window, which fails both groups.
  EXPECT_EQ(failures, LUMO_FAILED_VIDEO_IN);
}

TEST(Sync, ResetWithoutABlockStopsStreamingAndKeepsModeAndRunState) {
  StartedBoard b(BoardPreset::TarnPlus);
  BoardExtension* x = b.Ext();
  // The fields are seeded with values other than their reset state, so the checks below tell what
  // the reset cleared from what it kept.
  x->Mode = LUMO_MODE_PLAY;
  x->RunState = LUMO_RUN_RUNNING;
  x->IrqMask = 1;
  x->SyncSlot = 2;
  x->HardwareRunning = 1;
  x->DpcPending = x->DpcPendingAtStop = 5;
  x->PlayRequest = 2;
  x->CountingHeld = x->CaptureStopRequest = x->RepeatEachBuffer = 1;
  Vexil_EnableINTA(x, TRUE);
  // The status is bad before the reset, so the success after it is the reset's doing.
  EXPECT_EQ(CheckHardwareStatus(x), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ResetHardware(x, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(CheckHardwareStatus(x), STATUS_SUCCESS);
  EXPECT_EQ(x->Mode, LUMO_MODE_PLAY);
  EXPECT_EQ(x->RunState, LUMO_RUN_RUNNING);
  EXPECT_EQ(x->ModeAtSetup, LUMO_MODE_PLAY);
  EXPECT_EQ(x->IrqMask, 0u);
  EXPECT_EQ(x->SyncSlot, SYNC_NO_SLOT);
  // The values are unsigned and small, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(x->DpcPending + x->DpcPendingAtStop + x->PlayRequest, 0u);
  EXPECT_EQ(x->CountingHeld + x->CaptureStopRequest + x->RepeatEachBuffer, 0u);
  EXPECT_EQ(b.Board().GetBridge().Stored(VEXIL_INT_CONTROL) & VEXIL_INT_PIN_ENABLE, 0u);
  EXPECT_EQ(b.Board().GetBridge().Stored(VEXIL_JPEG_MODE), VEXIL_JPEG_IDLE);
}

TEST(Sync, ResetWithABlockAfterAnOutputModeRoutesBackToTheInput) {
  struct Case {
    BoardPreset preset;
    DWORD mode;
    ULONG routing;
  } cases[] = {
      {BoardPreset::TarnPlus, LUMO_MODE_PLAY, VIDINOUT_MODE_LIVE},
      {BoardPreset::TarnPlus, LUMO_MODE_RENDER, VIDINOUT_MODE_LIVE},
      {BoardPreset::Tarn, LUMO_MODE_DECOMPRESS, VIDINOUT_MODE_STARTUP},
      {BoardPreset::Tarn, LUMO_MODE_COMPRESS, VIDINOUT_MODE_STARTUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.preset) << " mode " << c.mode);
    StartedBoard b(c.preset);
    b.Ext()->Mode = c.mode;
    b.Ext()->RunState = LUMO_RUN_RUNNING;
    LumoModeParams p = CaptureParams(LUMO_STD_NTSC);
    // Differs from the input standard, so that the input taking over the output's standard can be
    // seen.
    p.VideoOutStandard = LUMO_STD_PAL;
    EXPECT_EQ(ResetHardware(b.Ext(), &p), STATUS_SUCCESS);
    // With a block, mode and run state are cleared; the reset without one keeps both.
    EXPECT_EQ(b.Ext()->Mode, LUMO_MODE_NONE);
    EXPECT_EQ(b.Ext()->RunState, LUMO_RUN_NONE);
    EXPECT_EQ(b.Ext()->RoutingMode, c.routing);
    // On this preset the reset writes to the caller's block: VideoInStandard goes in as NTSC and
    // comes back as PAL.
    if (c.preset == BoardPreset::Tarn) {
      // The input takes the output's standard through a capture set-up.
      EXPECT_EQ(p.VideoInStandard, LUMO_STD_PAL);
      EXPECT_EQ(b.Ext()->BufferPeriod, MODECAP_FIELD_PERIOD_625);
    }
  }
}

TEST(Sync, ResetWithABlockInCaptureLeavesTheRoutingAlone) {
  StartedBoard b(BoardPreset::TarnPlus);
  LumoModeParams p = CaptureParams(LUMO_STD_NTSC);
  ULONG failures = 0;
  ASSERT_EQ(SetupHardwareCapture(b.Ext(), &p, &failures), 1u);
  EXPECT_EQ(ResetHardware(b.Ext(), &p), STATUS_SUCCESS);
  // Capture had chosen this routing and the reset keeps it, whereas on the same preset the play
  // and render modes end in VIDINOUT_MODE_LIVE.
  EXPECT_EQ(b.Ext()->RoutingMode, VIDINOUT_MODE_LOOP);
  EXPECT_EQ(b.Ext()->Mode, LUMO_MODE_NONE);
}

TEST(Sync, ResetStopsTheAudioAndLoopsTheCurrentInputThrough) {
  StartedBoard b(BoardPreset::TarnPlus);
  SimBoard::AudioCodec& codec = *b.Board().Audio();
  BoardExtension* x = b.Ext();
  ASSERT_EQ(AudioInit(x), AUDIO_OK);
  LumoModeParams in{};
  in.AudioInput = LUMO_AUDIO_INPUT_3;
  ASSERT_EQ(AudioCfg(x, &in, nullptr), AUDIO_OK);
  x->Audio.Mode = LUMO_MODE_CAPTURE;
  x->Audio.State = 0;
  ASSERT_EQ(AudioStartHW(x, FALSE), AUDIO_OK);
  x->AudioRunning = 1;
  EXPECT_EQ(ResetHardware(x, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(x->Audio.Started, 0u);
  EXPECT_EQ(x->AudioRunning, 0u);
  EXPECT_FALSE(codec.Running());
  // Input 3 was selected through AudioCfg above. Its register differs from that of input 1, which
  // is not looped, in bits 15 and 7: 0x0808 against 0x8888.
  EXPECT_EQ(codec.Register(AUDIO_REG_LOOP_3), 0x0808);  // input 3 looped through
  EXPECT_EQ(codec.Register(AUDIO_REG_LOOP_1), 0x8888);
  AudioDeinit(x);
}

TEST(Sync, PauseHoldsTheFrameCounterAtTheLastShownFrame) {
  struct Case {
    DWORD counter;
    // The last shown frame is LastPlayedStamp - StampBase = 110 - 100 = 10. A counter of 5 is
    // raised to 10, 10 and 20 stay, and an unset counter stays unset, so pausing never moves it
    // back.
    DWORD expected;
  } cases[] = {{SYNC_COUNTER_UNSET, SYNC_COUNTER_UNSET}, {5, 10}, {10, 10}, {20, 20}};
  for (const Case& c : cases) {
    BoardExtension x{};
    LumoStreamStatus status{c.counter, 0, 0};
    x.StreamStatus = &status;
    x.LastPlayedStamp = 110;
    x.StampBase = 100;
    EXPECT_TRUE(Sync_SetPause(&x));
    EXPECT_EQ(x.CountingHeld, 1u);
    EXPECT_EQ(status.FrameCounter, c.expected) << c.counter;
    EXPECT_TRUE(Sync_ClearPause(&x));
    EXPECT_EQ(x.CountingHeld, 0u);
  }
}

TEST(Sync, GetPositionAnswersTwelveBytesInTheCurrentRequest) {
  BoardExtension x{};
  x.DroppedFrames = 17;
  // The answer is three DWORDs; the fourth is a guard that must keep its fill pattern.
  DWORD answer[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
  IRP irp{};
  irp.AssociatedIrp.SystemBuffer = answer;
  DEVICE_OBJECT device{};
  // The routine gets only the extension and reaches the request through DeviceObject and
  // CurrentIrp, so both links must be in place before the call.
  device.CurrentIrp = &irp;
  x.DeviceObject = &device;
  EXPECT_TRUE(Sync_GetPosition(&x));
  EXPECT_EQ(irp.IoStatus.Information, 12u);
  EXPECT_EQ(answer[0], 0u);
  EXPECT_EQ(answer[1], 17u);
  EXPECT_EQ(answer[2], 0u);
  EXPECT_EQ(answer[3], 0xAAAAAAAAu);
}

TEST(Sync, StopIsrKeepsTheBridgeRunningAndNotesThePendingWork) {
  StartedBoard b(BoardPreset::TarnPlus);
  BoardExtension* x = b.Ext();
  x->IrqMask = 1;
  x->DpcPending = 3;
  x->HardwareRunning = 1;
  EXPECT_TRUE(Sync_StopISR(x));
  EXPECT_EQ(x->IrqMask, 0u);
  EXPECT_EQ(x->SyncSlot, SYNC_NO_SLOT);
  EXPECT_EQ(x->DpcPendingAtStop, 3u);
  // Interrupt handling is masked and the pending count 3 is copied to DpcPendingAtStop, but the
  // bridge still counts as running, so stopping it is left to a separate step.
  EXPECT_EQ(x->HardwareRunning, 1u);
  EXPECT_TRUE(Sync_SetCaptureStop(x));
  EXPECT_EQ(x->CaptureStopRequest, 1u);
}

}  // namespace
