// The command machine on a board brought up as far as its chips go, with requests queued to
// it the way the device-control routine queues them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Board/AudioCodec.h"
#include "DriverDevice.h"
#include "Decoder.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/Wdm.h"
#include "StartIO.h"
#include "Sync.h"
#include "Testing/RegistrySandbox.h"
#include "WDMinit.h"
#include "audio.h"
#include "overlay.h"
#include "registry.h"
#include "vidinout.h"
#include "z36050.h"

namespace {

using SimBoard::BoardPreset;

using CommandMachine = DriverTest::DriverDevice;
using DriverTest::Answer;
using DriverTest::Block;

// The answer is written over the request in the same memory, so this is a view of p, not a copy.
// It is meaningful only after SendBlock, when the request fields beneath it have been replaced.
const LumoParamResult& ResultIn(const LumoModeParams& p) { return reinterpret_cast<const LumoParamResult&>(p); }

TEST(StartIO, ParametersOnAnIdleBoardSetTheCaptureHardwareUp) {
  CommandMachine m;
  LumoModeParams p = Block();
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.OverlayCropX = 0x1234;  // lies under the answer's first reserved word, which comes back as sent
  const Answer a = m.SendBlock(IOCTL_LUMO_SET_PARAMS, &p);
  EXPECT_EQ(a.Status, STATUS_SUCCESS);
  EXPECT_EQ(a.Information, LUMO_PARAM_RESULT_SIZE);
  EXPECT_EQ(m.Board()->Mode, LUMO_MODE_CAPTURE);
  // The hardware is set up for capture, but no stream has been started.
  EXPECT_EQ(m.Board()->RunState, LUMO_RUN_NONE);
  const LumoParamResult& r = ResultIn(p);
  EXPECT_EQ(r.Size, LUMO_MODE_PARAMS_SIZE);
  // The test sets only the video-in mask itself, yet every group checked here is answered with its
  // full mask.
  EXPECT_EQ(r.OverlayMask, LUMO_MASK_OVERLAY);
  EXPECT_EQ(r.VideoInMask, LUMO_MASK_VIDEO_IN);
  EXPECT_EQ(r.CompressionMask, LUMO_MASK_COMPRESSION);
  EXPECT_EQ(r.AudioFormatMask, LUMO_MASK_AUDIO_FORMAT);
  EXPECT_EQ(r.Reserved1, 0x1234u);
}

TEST(StartIO, AFailingGroupLeavesTheBoardIdleAndAnswersItsGroupsWithZero) {
  CommandMachine m;
  LumoModeParams p = Block();
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.WindowHeight = 2000;  // the strip controller refuses it
  const Answer a = m.SendBlock(IOCTL_LUMO_SET_PARAMS, &p);
  EXPECT_EQ(a.Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(m.Board()->Mode, LUMO_MODE_NONE);
  const LumoParamResult& r = ResultIn(p);
  EXPECT_EQ(r.VideoInMask, 0u);
  EXPECT_EQ(r.CompressionMask, 0u);
  // The failure is charged to the video-in and compression groups alone; video out and audio in
  // still report their masks.
  EXPECT_EQ(r.VideoOutMask, LUMO_MASK_VIDEO_OUT);
  EXPECT_EQ(r.AudioInMask, LUMO_MASK_AUDIO_IN);
}

TEST(StartIO, ARefusedOverlayFailsOnlyForASettingsAwareClient) {
  // The same refused overlay is sent twice. An aware client gets the error and a zero overlay
  // mask; the other gets success and the full mask, although the overlay stays off in both runs.
  for (ULONG aware : {0u, 1u}) {
    SCOPED_TRACE(aware);
    CommandMachine m;
    m.Board()->SettingsAware = aware;
    m.Board()->Mode = LUMO_MODE_CAPTURE;
    LumoModeParams p = Block();
    p.OverlayMask = LUMO_MASK_OVERLAY;
    p.OverlayEnable = 1;
    p.OverlayBlockId = 4;  // only 5 is known
    const Answer a = m.SendBlock(IOCTL_LUMO_SET_PARAMS, &p);
    EXPECT_EQ(a.Status, aware ? STATUS_LUMO_OVERLAY_REFUSED : STATUS_SUCCESS);
    EXPECT_EQ(ResultIn(p).OverlayMask, aware ? 0u : LUMO_MASK_OVERLAY);
    // The refusal does not spread: the video-in group is still answered and the board stays in
    // capture mode.
    EXPECT_EQ(ResultIn(p).VideoInMask, LUMO_MASK_VIDEO_IN);
    EXPECT_EQ(m.Board()->Mode, LUMO_MODE_CAPTURE);
    EXPECT_EQ(m.Board()->OverlayDisplay, 0u);
  }
}

TEST(StartIO, TheAudioFormatIsTakenOnlyByTheModeRequests) {
  CommandMachine m;
  LumoModeParams p = Block();
  p.AudioFormatMask = LUMO_MASK_AUDIO_FORMAT;
  p.AudioInMask = LUMO_MASK_AUDIO_IN;
  p.AudioInput = LUMO_AUDIO_INPUT_3;
  p.AudioInVolume = p.AudioInBalance = 4096;
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_SET_PARAMS, &p).Status, STATUS_INVALID_PARAMETER);
  // An error status therefore does not mean that nothing changed: groups applied before the
  // refusal are not rolled back.
  EXPECT_EQ(m.Board()->Audio.Input, LUMO_AUDIO_INPUT_3);  // the audio-in group was applied
}

TEST(StartIO, NewInputParametersLeaveRenderMode) {
  CommandMachine m;
  BoardExtension* b = m.Board();
  LumoCodeTable table{};
  // All four headers start filled, with length, stamp and user address set, so each field that is
  // cleared or kept can be told apart.
  std::vector<LumoBufferHeader> headers(4, LumoBufferHeader{LUMO_BUFFER_FILLED, 100, 7, 0x1000});
  b->CodeTable = &table;
  b->VideoHeaders = headers.data();
  b->VideoDma.Count = 4;
  // HardwareOwned is indexed by buffer: buffers 1 and 3 belong to the hardware, 0 and 2 do not.
  table.HardwareOwned[1] = table.HardwareOwned[3] = 1;
  // Every slot names a buffer, so a slot the driver forgot to reset would be noticed.
  for (ULONG& s : table.SlotBuffer) s = 1;
  b->Mode = LUMO_MODE_RENDER;
  b->RunState = LUMO_RUN_RENDERING;
  b->CountingHeld = 1;
  LumoModeParams p = Block();
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_SET_PARAMS, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(b->Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(b->RunState, LUMO_RUN_NONE);
  EXPECT_EQ(b->CountingHeld, 0u);
  for (ULONG i : {1u, 3u}) {
    EXPECT_EQ(headers[i].State, LUMO_BUFFER_FREE);
    EXPECT_EQ(headers[i].Length, 0u);
    EXPECT_EQ(headers[i].Stamp, 0u);
    // The user address must survive, since only state, length and stamp are reset when a buffer is
    // taken back.
    EXPECT_EQ(headers[i].UserAddress, 0x1000u);
    EXPECT_EQ(table.HardwareOwned[i], 0u);
  }
  EXPECT_EQ(headers[0].State, LUMO_BUFFER_FILLED);  // not the hardware's
  for (ULONG s : table.SlotBuffer) EXPECT_EQ(s, CODE_TABLE_NO_BUFFER);
  // The table and headers are locals declared after m and are destroyed before it, so the board
  // must let go of them first.
  b->CodeTable = nullptr;
  b->VideoHeaders = nullptr;
}

TEST(StartIO, PauseAndStopByModeAndStreamState) {
  // With irqMask 0 there is no stream and the request ends at once, whatever syncSlot holds. With
  // a stream, play is refused as busy while syncSlot holds a slot number, render ends at once, and
  // capture and play stay pending. A pending play pause already shows as paused, but a capture
  // pause or play stop leaves the state running.
  struct Case {
    const char* name;
    DWORD mode, runState;
    ULONG irqMask, syncSlot;
    ULONG code;
    NTSTATUS status;
    bool pending;
    DWORD runStateAfter;
  } cases[] = {
      {"no stream, pause", LUMO_MODE_CAPTURE, LUMO_RUN_RUNNING, 0, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_PAUSE, STATUS_SUCCESS, false, LUMO_RUN_PAUSED},
      {"no stream, stop", LUMO_MODE_PLAY, LUMO_RUN_RUNNING, 0, 2, IOCTL_LUMO_STREAM_STOP, STATUS_SUCCESS, false, LUMO_RUN_STOPPED},
      {"play start unsynchronised", LUMO_MODE_PLAY, LUMO_RUN_RUNNING, 1, 2, IOCTL_LUMO_STREAM_PAUSE, STATUS_DEVICE_BUSY, false, LUMO_RUN_RUNNING},
      {"render pause", LUMO_MODE_RENDER, LUMO_RUN_RENDERING, 1, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_PAUSE, STATUS_SUCCESS, false, LUMO_RUN_PAUSED},
      {"render stop", LUMO_MODE_RENDER, LUMO_RUN_RENDERING, 1, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_STOP, STATUS_SUCCESS, false, LUMO_RUN_STOPPED},
      {"codec mode", LUMO_MODE_COMPRESS, LUMO_RUN_RUNNING, 1, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_STOP, STATUS_NOT_SUPPORTED, false, LUMO_RUN_RUNNING},
      {"capture pause", LUMO_MODE_CAPTURE, LUMO_RUN_RUNNING, 1, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_PAUSE, STATUS_PENDING, true, LUMO_RUN_RUNNING},
      {"play pause", LUMO_MODE_PLAY, LUMO_RUN_RUNNING, 1, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_PAUSE, STATUS_PENDING, true, LUMO_RUN_PAUSED},
      {"play stop", LUMO_MODE_PLAY, LUMO_RUN_RUNNING, 1, SYNC_NO_SLOT, IOCTL_LUMO_STREAM_STOP, STATUS_PENDING, true, LUMO_RUN_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandMachine m;
    BoardExtension* b = m.Board();
    b->Mode = c.mode;
    b->RunState = c.runState;
    b->IrqMask = c.irqMask;
    b->SyncSlot = c.syncSlot;
    const Answer a = m.Send(c.code, nullptr, 0, 0);
    EXPECT_EQ(a.Finished, !c.pending);
    // STATUS_PENDING in the table only documents the row; the status is compared for finished
    // requests alone.
    if (!c.pending) {
      EXPECT_EQ(a.Status, c.status);
    }
    EXPECT_EQ(b->RunState, c.runStateAfter);
    if (c.mode == LUMO_MODE_CAPTURE && c.pending) {
      EXPECT_EQ(b->CaptureStopRequest, 1u);
      // The run state cannot change until the capture has stopped, so the state to enter then is
      // kept here.
      EXPECT_EQ(b->RunStateAfterStop, LUMO_RUN_PAUSED);
    }
    if (c.mode == LUMO_MODE_PLAY && c.pending) {
      EXPECT_EQ(b->PlayRequest, c.code == IOCTL_LUMO_STREAM_PAUSE ? STARTIO_PLAY_PAUSE : STARTIO_PLAY_STOP);
    }
    if (c.mode == LUMO_MODE_RENDER && c.code == IOCTL_LUMO_STREAM_STOP) {
      // Stopping a render also holds the counting; leaving render mode through new input
      // parameters releases it again.
      EXPECT_EQ(b->CountingHeld, 1u);
    }
    // Completes what the row left outstanding before this iteration's machine is destroyed.
    if (c.pending) m.Finish(STATUS_SUCCESS);
  }
}

TEST(StartIO, APendingRequestHoldsTheQueueUntilTheInterruptSideCompletesIt) {
  CommandMachine m;
  m.Board()->Mode = LUMO_MODE_CAPTURE;
  m.Board()->IrqMask = 1;
  ASSERT_FALSE(m.Send(IOCTL_LUMO_STREAM_STOP, nullptr, 0, 0).Finished);
  LumoModeParams p{};
  m.Board()->CurrentParams.Quality = 55;
  // The answer arrives after Send has returned, so p has to outlive the queued request.
  const Answer queued = m.Send(IOCTL_LUMO_GET_PARAMS, &p, 0, LUMO_MODE_PARAMS_SIZE);
  EXPECT_FALSE(queued.Finished);  // behind the stop
  EXPECT_EQ(p.Quality, 0u);
  // Completing the stop also starts the waiting query and lets it finish, which is why p is
  // already filled on the next line.
  EXPECT_TRUE(m.Finish(STATUS_SUCCESS));
  EXPECT_EQ(p.Quality, 55u);
}

TEST(StartIO, DriverInfoNeedsItsSizeWordAndCountsTheBoards) {
  CommandMachine m;
  LumoDriverInfo info{};
  // The buffer lengths are right; the size word inside the block alone makes this request fail.
  info.Size = 79;
  Answer a = m.Send(IOCTL_LUMO_GET_DRIVER_INFO, &info, sizeof info, sizeof info);
  EXPECT_EQ(a.Status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(info.BoardCount, 1u);  // written even so; no driver record yet
  DriverGlobals* globals = nullptr;
  // From here on the count comes from the driver record, 2, instead of the 1 reported without one.
  ASSERT_EQ(AllocateDriverGlobals(m.Board()->DriverObject, &globals), STATUS_SUCCESS);
  globals->BoardCount = 2;
  m.Board()->SlotIndex = 1;
  m.Board()->OpenCount = 3;
  m.Board()->Audio.State = LUMO_AUDIO_NONE;
  info = LumoDriverInfo{};
  info.Size = LUMO_DRIVER_INFO_SIZE;
  // Reserved words the caller did send come back unchanged.
  info.Reserved3[0] = 0xABCD;
  a = m.Send(IOCTL_LUMO_GET_DRIVER_INFO, &info, sizeof info, sizeof info);
  EXPECT_EQ(a.Status, STATUS_SUCCESS);
  EXPECT_EQ(a.Information, LUMO_DRIVER_INFO_SIZE);
  EXPECT_EQ(info.Version, LUMO_DRIVER_INFO_VERSION);
  EXPECT_EQ(info.BoardSlot, 1u);
  EXPECT_EQ(info.BoardCount, 2u);
  EXPECT_EQ(info.OpenCount, 3u);
  EXPECT_EQ(info.Mode, LUMO_MODE_NONE);
  EXPECT_EQ(info.RunState, LUMO_RUN_NONE);
  EXPECT_EQ(info.AudioState, LUMO_AUDIO_NONE);
  EXPECT_EQ(info.Reserved3[0], 0xABCDu);

  // Bytes the caller did not send are not "as sent": what was in the buffer does not go back.
  alignas(8) unsigned char buffer[LUMO_DRIVER_INFO_SIZE];
  std::memset(buffer, 0xEE, sizeof buffer);
  const DWORD size = LUMO_DRIVER_INFO_SIZE;
  std::memcpy(buffer, &size, sizeof size);
  // Only the size word is declared as input. The 0xEE bytes behind it lie in the same buffer but
  // were not sent, so the reserved tail must come back as zeros.
  a = m.Send(IOCTL_LUMO_GET_DRIVER_INFO, buffer, sizeof size, sizeof buffer);
  EXPECT_EQ(a.Status, STATUS_SUCCESS);
  for (ULONG at = offsetof(LumoDriverInfo, Reserved3); at < LUMO_DRIVER_INFO_SIZE; ++at) EXPECT_EQ(buffer[at], 0) << at;
}

TEST(StartIO, SettingsAreStoredAtPassiveLevelAndFoldedOnlyForASettingsAwareClient) {
  LumoTesting::RegistrySandbox registry;
  for (ULONG aware : {0u, 1u}) {
    SCOPED_TRACE(aware);
    CommandMachine m;
    m.Board()->SettingsAware = aware;
    m.Board()->NonDsSettings.Version = LUMO_NONDS_VERSION;
    m.Board()->CurrentParams = Block();
    LumoNonDsSettings s{};
    s.Size = LUMO_NONDS_SETTINGS_SIZE;
    s.Version = LUMO_NONDS_VERSION;
    s.VideoLoop = 1;
    // A zero here would fold to a set bit in the video-out flags, see the MergeParams table below;
    // 1 keeps VideoLoop the only folded change.
    s.VtxLoop = 1;
    EXPECT_EQ(m.Send(IOCTL_LUMO_SET_NONDS, &s, sizeof s, 0).Status, STATUS_SUCCESS);
    EXPECT_EQ(m.Board()->NonDsSettings.VideoLoop, 1u);
    // The current block itself is never changed; the routing follows the folded copy.
    EXPECT_EQ(m.Board()->CurrentParams.VideoInFlags, LUMO_VIN_FLAG_AGC);
    // Folding puts VideoLoop into bit 0x01 of the copied video-in flags, and the routing becomes
    // live. Without folding the flags stand as they were and the routing is loop.
    EXPECT_EQ(m.Board()->RoutingMode, aware ? VIDINOUT_MODE_LIVE : VIDINOUT_MODE_LOOP);
    // The registry is written by a work item, so the stored value can be read reliably only after
    // the queue has been drained.
    Machine::Io::DrainWorkItems();
    LumoNonDsSettings stored{};
    ReadNonDsSettings(m.Board(), &stored);
    EXPECT_EQ(stored.VideoLoop, 1u);
    LumoNonDsSettings back{};
    back.Version = LUMO_NONDS_VERSION;
    EXPECT_EQ(m.Send(IOCTL_LUMO_GET_NONDS, &back, sizeof back, sizeof back).Information, LUMO_NONDS_SETTINGS_SIZE);
    EXPECT_EQ(back.VideoLoop, 1u);
  }
}

TEST(StartIO, RenderFiniFreesTheFinishedSlotsAndKeepsTheBridgesOwn) {
  CommandMachine m;
  BoardExtension* b = m.Board();
  LumoCodeTable table{};
  std::vector<LumoBufferHeader> headers(4, LumoBufferHeader{LUMO_BUFFER_FILLED, 100, 7, 0});
  b->CodeTable = &table;
  b->VideoHeaders = headers.data();
  b->VideoDma.Count = 4;
  // Slot 0 finished with buffer 2, slot 1 still the bridge's (buffer 3), slots 2 and 3 unused.
  table.StatCom[0] = 0x00000203;
  table.StatCom[1] = 0x00100000;
  table.StatCom[2] = table.StatCom[3] = STAT_COM_UNUSED;
  table.SlotBuffer[0] = 2;
  table.SlotBuffer[1] = 3;
  table.SlotBuffer[2] = table.SlotBuffer[3] = CODE_TABLE_NO_BUFFER;
  // These indices are buffers, not slots: buffer 2 is the one slot 0 finished with, buffer 3 the
  // one slot 1 still holds.
  table.HardwareOwned[2] = table.HardwareOwned[3] = 1;
  b->Mode = LUMO_MODE_RENDER;
  b->RunState = LUMO_RUN_RENDERING;
  EXPECT_EQ(m.Send(IOCTL_LUMO_STREAM_FINI, nullptr, 0, 0).Status, STATUS_SUCCESS);
  // The request only tidies up finished slots; the render itself goes on.
  EXPECT_EQ(b->Mode, LUMO_MODE_RENDER);
  EXPECT_EQ(b->RunState, LUMO_RUN_RENDERING);
  EXPECT_EQ(table.StatCom[0], STAT_COM_UNUSED);
  EXPECT_EQ(table.SlotBuffer[0], CODE_TABLE_NO_BUFFER);
  EXPECT_EQ(headers[2].State, LUMO_BUFFER_FREE);
  EXPECT_EQ(table.HardwareOwned[2], 0u);
  EXPECT_EQ(table.StatCom[1], 0x00100000u);
  EXPECT_EQ(table.SlotBuffer[1], 3u);
  EXPECT_EQ(headers[3].State, LUMO_BUFFER_FILLED);
  // The first slot still owned by the bridge becomes the current one, and the buffer just freed,
  // 2, is the next to be used.
  EXPECT_EQ(b->CurrentSlot, 1u);
  EXPECT_EQ(b->NextBuffer, 2u);
  b->CodeTable = nullptr;
  b->VideoHeaders = nullptr;
}

TEST(StartIO, FiniAndRestartOfAnIdleBoardReset) {
  CommandMachine m;
  BoardExtension* b = m.Board();
  b->Mode = LUMO_MODE_CAPTURE;
  b->RunState = LUMO_RUN_STOPPED;
  // Set by hand so that the reset has something visible to clear.
  b->HardwareRunning = 1;
  LumoModeParams p = Block();
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_STREAM_FINI, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(b->HardwareRunning, 0u);
  EXPECT_EQ(b->Mode, LUMO_MODE_NONE);
  EXPECT_EQ(b->RunState, LUMO_RUN_NONE);
  // The board is already idle after the first request, yet a restart must still clear the flag.
  b->HardwareRunning = 1;
  EXPECT_EQ(m.SendBlock(IOCTL_LUMO_RESTART, &p).Status, STATUS_SUCCESS);
  EXPECT_EQ(b->HardwareRunning, 0u);
}

TEST(StartIO, QueriesAnswerTheirBlocks) {
  CommandMachine m;
  m.Board()->CurrentParams = Block();
  m.Board()->CurrentParams.Quality = 777;
  LumoModeParams p{};
  Answer a = m.Send(IOCTL_LUMO_GET_PARAMS, &p, 0, LUMO_MODE_PARAMS_SIZE);
  EXPECT_EQ(a.Information, LUMO_MODE_PARAMS_SIZE);
  EXPECT_EQ(p.Quality, 777u);
  m.Board()->DroppedFrames = 9;
  // Filled with ones, so the reserved word has to be written as zero rather than merely left
  // alone.
  LumoPositionInfo position{1, 1, 1};
  a = m.Send(IOCTL_LUMO_GET_POSITION, &position, 0, sizeof position);
  EXPECT_EQ(a.Information, sizeof position);
  EXPECT_EQ(position.FramesLost, 9u);
  EXPECT_EQ(position.Reserved1, 0u);
  EXPECT_EQ(m.Send(0xFFFF2FFC, nullptr, 0, 0).Status, STATUS_NOT_SUPPORTED);
}

TEST(StartIO, ACancelledRequestIsCompletedWithoutBeingCarriedOut) {
  CommandMachine m;
  m.Board()->Mode = LUMO_MODE_CAPTURE;
  m.Board()->RunState = LUMO_RUN_RUNNING;
  // Withdraws the request sent next. The run state checked afterwards would be paused had it been
  // carried out, as the repeated request shows.
  m.CancelNext();
  const Answer a = m.Send(IOCTL_LUMO_STREAM_PAUSE, nullptr, 0, 0);
  EXPECT_TRUE(a.Finished);
  EXPECT_EQ(a.Status, STATUS_CANCELLED);
  EXPECT_EQ(m.Board()->RunState, LUMO_RUN_RUNNING);
  EXPECT_EQ(m.Send(IOCTL_LUMO_STREAM_PAUSE, nullptr, 0, 0).Status, STATUS_SUCCESS);  // the queue moves on
  EXPECT_EQ(m.Board()->RunState, LUMO_RUN_PAUSED);
}

TEST(MergeParams, FoldsTheSettingsIntoTheFlagsOfASettingsAwareBoard) {
  // The first five columns are the settings, the last three the flag bits they fold to. VtxLoop
  // works in reverse: 0 sets 0x80. In the last row gain control and video loop give 0x40 | 0x01 =
  // 0x41, and VtxLoop 0 with output mode 1 gives 0x80 | 0x02 = 0x82.
  struct Case {
    DWORD agc, videoLoop, vtxLoop, audioLoop, videoOutMode;
    DWORD videoIn, videoOut, audioIn;
  } cases[] = {
      {0, 0, 1, 0, 0, 0x00, 0x00, 0x0},
      {1, 0, 1, 0, 0, 0x40, 0x00, 0x0},
      {0, 1, 1, 0, 0, 0x01, 0x00, 0x0},
      {0, 0, 0, 0, 0, 0x00, 0x80, 0x0},
      {0, 0, 1, 1, 0, 0x00, 0x00, 0x4},
      {0, 0, 1, 0, 1, 0x00, 0x02, 0x0},
      {0, 0, 1, 0, 2, 0x00, 0x00, 0x0},  // only 1 selects 720-pixel output
      {1, 1, 0, 1, 1, 0x41, 0x82, 0x4},
  };
  for (const Case& c : cases) {
    BoardExtension board{};
    board.SettingsAware = 1;
    LumoNonDsSettings s{};
    s.AutomaticGainControl = c.agc;
    s.VideoLoop = c.videoLoop;
    s.VtxLoop = c.vtxLoop;
    s.AudioLoop = c.audioLoop;
    s.VideoOutMode = c.videoOutMode;
    LumoModeParams p{};
    // Every folded bit set beforehand, with neighbours that must stay.
    p.VideoInFlags = 0x41 | 0x10;
    p.VideoOutFlags = 0x82 | 0x01;
    p.AudioInFlags = 0x4 | 0x1;
    MergeParams(&board, &p, &s);
    // A setting that is off must clear its bit, while the neighbour 0x10 stays: the last row ends
    // at 0x41 | 0x10 = 0x51.
    EXPECT_EQ(p.VideoInFlags, c.videoIn | 0x10);
    EXPECT_EQ(p.VideoOutFlags, c.videoOut | 0x01);
    EXPECT_EQ(p.AudioInFlags, c.audioIn | 0x1);
  }
}

TEST(MergeParams, LeavesTheBlockOfAClientThatIsNotSettingsAware) {
  BoardExtension board{};
  LumoNonDsSettings s{};
  s.AutomaticGainControl = 1;
  LumoModeParams p{};
  // Folding these settings would set 0x40 and clear 0x01, so an unchanged 0x01 shows that the
  // block was left alone.
  p.VideoInFlags = 0x01;
  MergeParams(&board, &p, &s);
  EXPECT_EQ(p.VideoInFlags, 0x01u);
  MergeParams(&board, nullptr, &s);  // no block: nothing to do
}

}  // namespace
