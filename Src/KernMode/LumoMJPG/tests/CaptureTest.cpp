// Continuous capture end to end on the simulated board: the command machine takes the
// requests, the bridge's code DMA engine codes the fields into the handed buffers and raises
// the field interrupt, the interrupt routine and its DPC publish the buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/CodeDma.h"
#include "CodecBoard.h"
#include "DriverDevice.h"
#include "Decoder.h"
#include "DpcCap.h"
#include "DpcIsr.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/Wdm.h"
#include "MAPMEM.h"
#include "MapIoctl.h"
#include "Memalloc.h"
#include "ModeCap.h"
#include "OsKind.h"
#include "Pending.h"
#include "StartIO.h"
#include "StreamMachine.h"
#include "Sync.h"
#include "Testing/JpegCheck.h"
#include "Vexil.h"
#include "Win/Verifier.h"
#include "audio.h"
#include "overlay.h"
#include "vidinout.h"
#include "z36050.h"

namespace {

using SimBoard::BoardPreset;

// The answer comes back in the request's own block, so this is a second view of the same storage
// and not a copy. It says something about the request just after the block has been sent.
const LumoParamResult& ResultIn(const LumoModeParams& p) { return reinterpret_cast<const LumoParamResult&>(p); }

using DriverTest::Answer;

using CaptureMachine = DriverTest::StreamMachine;

// A line system with the buffer period expected for one field per buffer; with both fields the
// expected period is twice that.
struct Rate {
  SimBoard::LineSystem Lines;
  ULONG FieldPeriod;
};

class Capture : public ::testing::TestWithParam<Rate> {};

// A capture of one field per buffer: every buffer after the first published one carries a
// complete JPEG field, its length, a stamp one higher than the one before, and the frame
// counter follows the fields.
TEST_P(Capture, FramesArriveAsJpegWithLengthStampAndCounter) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, GetParam().Lines);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  EXPECT_EQ(ResultIn(p).CompressionMask, LUMO_MASK_COMPRESSION);
  EXPECT_EQ(m.B()->StreamStatus->BufferPeriod, GetParam().FieldPeriod);
  EXPECT_EQ(m.B()->StreamOwner, m.Client());

  std::vector<CaptureMachine::Taken> got;
  // Twelve fields are run in steps of two, and filled buffers are collected between the steps, so
  // that the check covers a stream whose buffers are being taken while it runs.
  for (int round = 0; round < 6; ++round) {
    m.Fields(2);
    for (auto& t : m.TakeFilled()) got.push_back(std::move(t));
  }
  // Of the twelve fields at least eight must arrive; the slack covers the start, where the first
  // frame is not published. The check is fatal because front() and back() are used below, and it
  // prints the bridge and codec state to show where a stalled stream got stuck.
  ASSERT_GE(got.size(), 8u) << "transfers " << m.Dma().Transfers() << " lost " << m.Dma().Lost() << " irqs " << m.B()->InterruptCount << " 0x100 " << std::hex << Vexil_ReadReg(m.B(), 0x100) << " 0x104 " << Vexil_ReadReg(m.B(), 0x104) << " stat " << m.B()->CodeTable->StatCom[0] << " mask " << m.B()->IrqMask << " reset " << m.Chips().Codec().InReset() << " asleep " << m.Chips().Codec().Asleep();
  EXPECT_EQ(got.front().Index, 0u);  // the first published buffer is buffer 0, with the second frame
  // Stamps count from 0, so 1 is the second frame.
  EXPECT_EQ(got.front().Header.Stamp, 1u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Header.State, LUMO_BUFFER_FILLED);
    if (i) {
      EXPECT_EQ(got[i].Header.Stamp, got[i - 1].Header.Stamp + 1);
    }
    uint32_t length = got[i].Header.Length;
    // Fatal, so that the JPEG checks below do not run on an empty or nearly empty buffer.
    ASSERT_GT(length, 200u);
    EXPECT_TRUE(LumoTest::IsCompleteJpegField(got[i].Data.data(), length));
    EXPECT_TRUE(LumoTest::WalkJpeg(got[i].Data).Error.empty());
  }
  const DWORD counter = m.B()->StreamStatus->FrameCounter;
  // The counter may run ahead of the last buffer taken by up to two, but must not lag behind it.
  // With a last stamp of 11, 11 to 13 pass.
  EXPECT_GE(counter, got.back().Header.Stamp);
  EXPECT_LE(counter, got.back().Header.Stamp + 2);
  EXPECT_EQ(m.B()->DroppedFrames, 0u);

  // Stop completes from the interrupt side.
  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  // The stop is carried out at a field interrupt, so one more field is enough to finish it.
  m.Fields(1);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.PendingFinished(&status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_STOPPED);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  // The register shadows above could read as stopped while the engine still runs; four more fields
  // without a new transfer show that it has really ended.
  const uint32_t transfers = m.Dma().Transfers();
  m.Fields(4);
  EXPECT_EQ(m.Dma().Transfers(), transfers);
  // This end of stream carries a parameter block and brings the mode back to none. Sent without a
  // block, as in a later test, it leaves the mode at capture.
  LumoModeParams fini = m.Block();
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_STREAM_FINI, &fini).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_NONE);
}

TEST(CaptureEdges, PauseCompletesFromTheInterruptSideInRunStatePaused) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  m.Fields(4);
  // Like a stop, the pause stays pending until the next field interrupt; the two differ in the run
  // state they leave behind.
  EXPECT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  m.Fields(1);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.PendingFinished(&status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_PAUSED);
  EXPECT_EQ(m.B()->IrqMask, 0u);
}

TEST(CaptureEdges, AStalledBridgeStopsTheCaptureAfter201DpcRuns) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  // Fields go on and raise their interrupts, but no code is transferred, so the capture never sees
  // a first frame and its start-up time-out decides.
  m.Dma().SetTransferStalled(true);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  m.Fields(200);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE);
  // After 200 fields the count stands at 0 and the capture still runs; the next field is the one
  // that stops it.
  EXPECT_EQ(m.B()->CaptureTimeout, 0);
  m.Fields(1);
  // The time-out leaves the mode at single-frame capture, not at none, with the run state cleared.
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
}

TEST(CaptureEdges, BothFieldsPerBufferDoubleThePeriodAndCountFrames) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines525);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 0;
  p.Height = p.WindowHeight = 480;
  m.InitAndStart(&p);
  EXPECT_EQ(m.B()->StreamStatus->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_525);
  m.Fields(20);
  const DWORD counter = m.B()->StreamStatus->FrameCounter;
  // Twenty fields are ten pairs. One may be lost at the start, when the capture begins in the
  // middle of a pair, so 9 is accepted too.
  EXPECT_GE(counter, 9u);
  EXPECT_LE(counter, 10u);
  const auto got = m.TakeFilled();
  ASSERT_FALSE(got.empty());
  uint32_t length = got.front().Header.Length;
  EXPECT_TRUE(LumoTest::IsCompleteJpegField(got.front().Data.data(), length));
}

TEST(CaptureEdges, AudioChunksFillWithTheCodecTone) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  // A chunk size other than zero asks for sound along with the picture; the other captures in this
  // file, except the retry test, leave the block's value as it comes.
  p.CaptureAudioChunkSize = 4096;
  m.InitAndStart(&p);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_STARTED);
  m.Fields(50);  // a second of fields
  EXPECT_EQ(m.B()->AudioRunning, 1u);
  ULONG filled = 0, bytes = 0;
  for (ULONG i = 0; i < m.B()->AudioDma.Count; ++i) {
    const LumoBufferHeader& h = m.B()->AudioHeaders[i];
    if (h.State != LUMO_BUFFER_FILLED) continue;
    ++filled;
    bytes += h.Length;
    // A filled chunk may fall short of 4096 bytes by less than 512, so lengths from 3585 to 4096
    // pass.
    EXPECT_GT(h.Length, 4096u - 512u);
    EXPECT_LE(h.Length, 4096u);
    const auto* data = static_cast<const uint8_t*>(m.B()->AudioDma.KernelAddress) + i * m.B()->AudioDma.BufferSize;
    int loud = 0;
    // Samples are 16 bits, low byte first: the bytes A1 0F give 4001 and count as loud, A0 0F give
    // 4000 and do not. The bound k + 1 keeps an odd length from reading past the chunk.
    for (ULONG k = 0; k + 1 < h.Length; k += 2) {
      const int16_t v = static_cast<int16_t>(data[k] | data[k + 1] << 8);
      if (v > 4000 || v < -4000) ++loud;
    }
    EXPECT_GT(loud, 100);  // the tone, not silence
  }
  EXPECT_GE(filled, 1u);
  EXPECT_GT(bytes, 0u);
}

// ---------------------------------------------------------------------------------------------
// Requests left pending for the interrupt side
// ---------------------------------------------------------------------------------------------

TEST(CapturePending, APauseOrStopWithoutFieldsCompletesAfterAFewFieldPeriodsAndFreesTheQueue) {
  for (ULONG code : {IOCTL_LUMO_STREAM_PAUSE, IOCTL_LUMO_STREAM_STOP}) {
    SCOPED_TRACE(code);
    CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
    m.StartFieldCapture();
    m.Fields(4);
    // The capture has run normally up to here, so without field interrupts the request can be
    // completed just by the pending time-out.
    m.Chips().Board().Fields().SetSignal(false);  // no field interrupt from here on
    ASSERT_FALSE(m.SendBare(code).Finished);
    LumoModeParams params{};
    // Sent while the first request is pending, it has to wait in the queue; its completion later
    // proves that the time-out also frees the queue.
    EXPECT_FALSE(m.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);  // behind it
    m.Fields(2);
    EXPECT_FALSE(m.Finished(0));  // still within its bound
    // Together with the two above, this makes PENDING_TIMEOUT_PERIODS + 3 field periods, enough to
    // pass the bound.
    m.Fields(PENDING_TIMEOUT_PERIODS + 1);
    NTSTATUS status = STATUS_PENDING;
    ASSERT_TRUE(m.PendingFinished(&status));
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(m.B()->RunState, code == IOCTL_LUMO_STREAM_PAUSE ? LUMO_RUN_PAUSED : LUMO_RUN_STOPPED);
    EXPECT_EQ(m.B()->IrqMask, 0u);
    EXPECT_EQ(m.B()->HardwareRunning, 0u);
    // The first call took the pause or stop; this one takes the request that was queued behind it.
    EXPECT_TRUE(m.PendingFinished());
    EXPECT_EQ(PendingRequest(m.B()), nullptr);
  }
}

TEST(CapturePending, CancellingAPendingStopLeavesTheCaptureRunningAndAQueuedRequestCancelsAlone) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  // Without field interrupts the stop cannot complete by itself, so it is still pending when the
  // cancels arrive.
  m.Chips().Board().Fields().SetSignal(false);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  LumoModeParams params{};
  ASSERT_FALSE(m.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);
  ASSERT_FALSE(m.Send(IOCTL_LUMO_GET_PARAMS, &params, 0, LUMO_MODE_PARAMS_SIZE).Finished);

  // The one in the middle of the queue goes alone.
  EXPECT_TRUE(IoCancelIrp(m.PendingAt(1)));
  EXPECT_TRUE(m.Finished(1));
  EXPECT_EQ(m.PendingAt(1)->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_FALSE(m.Finished(0));
  EXPECT_FALSE(m.Finished(2));

  // The stop itself: withdrawn, the capture goes on, the request behind it runs.
  EXPECT_TRUE(IoCancelIrp(m.PendingAt(0)));
  EXPECT_TRUE(m.Finished(0));
  EXPECT_EQ(m.PendingAt(0)->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_EQ(m.B()->CaptureStopRequest, 0u);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  EXPECT_EQ(m.B()->HardwareRunning, 1u);
  // No field has passed since the cancel: withdrawing the stop alone lets the queue move on.
  EXPECT_TRUE(m.Finished(2));
  EXPECT_EQ(m.PendingAt(2)->IoStatus.Status, STATUS_SUCCESS);
  m.Fields(PENDING_TIMEOUT_PERIODS + 2);  // the withdrawn stop's time-out has nothing left to do
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_RUNNING);
  // Collects the finished requests until none is left.
  while (m.PendingFinished()) {
  }
}

TEST(CapturePending, APauseSentWhenTheStartUpTimeOutStopsTheCaptureCompletes) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  m.Dma().SetTransferStalled(true);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  m.InitAndStart(&p);
  // Brings the capture to the last field before its start-up time-out, so that the pause below and
  // the time-out meet on the same field.
  m.Fields(200);
  ASSERT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  m.Fields(1);  // the 201st run stops the capture
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE_FRAME);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.PendingFinished(&status));
  EXPECT_EQ(status, STATUS_SUCCESS);
  // The pause is answered with success, yet the run state is none and not paused: the time-out's
  // stop decides the state.
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
}

TEST(CapturePending, TheOnlyClientUnmappingCompletesAPendingStopAtOnce) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  m.Chips().Board().Fields().SetSignal(false);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  // The mapping lock is held around the release, as the release is done under it.
  AcquireMappingLock(m.B());
  ReleaseBufferDescriptor(m.B(), m.Client());  // as IOCTL_LUMO_UNMAP_BUFFERS: the reset
  ReleaseMappingLock(m.B());
  EXPECT_TRUE(m.PendingFinished());  // no field period had to pass
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(m.B()->CaptureStopRequest, 0u);
}

// ---------------------------------------------------------------------------------------------
// Start, restart and set-up failures
// ---------------------------------------------------------------------------------------------

TEST(CaptureEdges, AStartWithoutAFieldBoundaryIsBusyAndTheRetryStartsTheAudioAgain) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  p.Fields = 1;
  p.CaptureAudioChunkSize = 4096;
  ASSERT_EQ(m.SendBlock(IOCTL_LUMO_CAPTURE_INIT, &p).Status, STATUS_SUCCESS);
  ASSERT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_READY);
  m.Chips().Board().Fields().SetSignal(false);
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_DEVICE_BUSY);
  // The failed start must put the audio back to ready. Left at started, the retry would not start
  // it again, and the run state has to stay ready for the retry to be accepted.
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_READY);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_READY);
  m.Chips().Board().Fields().SetSignal(true);
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Audio.State, LUMO_AUDIO_CAPTURE_STARTED);
  // Half a second at 50 fields per second, time for the sound to get going.
  m.Fields(25);
  EXPECT_EQ(m.B()->AudioRunning, 1u);
}

TEST(CaptureEdges, AFailedSetUpKeepsThePeriodAndARestartWhoseSetUpFailsSaysSoAndStaysStopped) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  m.MapBuffers(0x40000, 0);
  LumoModeParams p = m.Block();
  // Both fields per buffer, so that the period is a doubled one and a second doubling would show
  // up as four field periods.
  p.Fields = 0;
  p.Height = p.WindowHeight = 576;
  m.InitAndStart(&p);
  ASSERT_EQ(m.B()->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_625);
  m.Fields(4);

  // The codec reports a failed field, and then no longer answers: the restart's set-up fails.
  m.Chips().C060().SetStatusBits(0x09);
  m.Chips().C060().SetLoadStuck(true);
  LumoModeParams again = m.Block();
  again.Fields = 0;
  again.Height = again.WindowHeight = 576;
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_RESTART, &again).Status, STATUS_UNSUCCESSFUL);
  // The restart stops the old capture before its set-up fails, so the board must end up stopped
  // and not half running.
  EXPECT_EQ(m.B()->HardwareRunning, 0u);
  EXPECT_EQ(m.B()->IrqMask, 0u);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);
  EXPECT_EQ(m.B()->BufferPeriod, 2 * MODECAP_FIELD_PERIOD_625);  // not doubled again
  const uint32_t transfers = m.Dma().Transfers();
  m.Fields(4);
  EXPECT_EQ(m.Dma().Transfers(), transfers);
}

TEST(CaptureEdges, AStartAfterAPauseCodesAgainAndAStreamEndWithoutABlockLeavesNothingToStart) {
  // Collects the board model's reports from here on, so that the count below can be expected to be
  // zero.
  Verifier::Capture broken;  // the board model reports fields it cannot code
  CaptureMachine m(BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  m.StartFieldCapture();
  m.Fields(4);
  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_PAUSE).Finished);
  m.Fields(1);
  ASSERT_TRUE(m.PendingFinished());
  ASSERT_EQ(m.B()->RunState, LUMO_RUN_PAUSED);
  // Empties the buffers filled before the pause; what is found after the restart must then be
  // newly coded.
  m.TakeFilled();
  ASSERT_EQ(m.SendBare(IOCTL_LUMO_STREAM_START).Status, STATUS_SUCCESS);
  // More than one field, because the first frame after a start is not published.
  m.Fields(6);
  EXPECT_FALSE(m.TakeFilled().empty());
  EXPECT_EQ(broken.Count(), 0u) << (broken.Count() ? broken.Messages()[0] : "");

  ASSERT_FALSE(m.SendBare(IOCTL_LUMO_STREAM_STOP).Finished);
  m.Fields(1);
  ASSERT_TRUE(m.PendingFinished());
  EXPECT_EQ(m.SendBare(IOCTL_LUMO_STREAM_FINI).Status, STATUS_SUCCESS);
  EXPECT_EQ(m.B()->Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(m.B()->RunState, LUMO_RUN_NONE);  // the device-control routine refuses a start now
}

TEST(CaptureEdges, TheResetSwitchesTheDisplayOffWithoutWaitingUnderTheInterruptLock) {
  CaptureMachine m(BoardPreset::TarnPlusRimble, SimBoard::LineSystem::Lines625);
  // Switched on first, so that the reset has a display to switch off.
  OverlayEnable(m.B(), TRUE, FALSE);
  const Machine::Time start = Machine::Peek();
  SyncExecute(m.B(), Sync_ResetDevice, m.B());
  // A field lasts between 16 and 20 milliseconds, so a reset that waited for a field boundary
  // would miss this bound by far.
  EXPECT_LT(Machine::Peek() - start, Machine::kMillisecond);
  EXPECT_EQ(m.B()->OverlayDisplay, 0u);
}

// Runs the full capture in both line systems, each with its own field period.
INSTANTIATE_TEST_SUITE_P(Rates, Capture,
                         ::testing::Values(Rate{SimBoard::LineSystem::Lines625, MODECAP_FIELD_PERIOD_625},
                                           Rate{SimBoard::LineSystem::Lines525, MODECAP_FIELD_PERIOD_525}));

}  // namespace
