#include "Sync.h"

#include "ModeCap.h"
#include "Vexil.h"
#include "Pending.h"
#include "audio.h"
#include "overlay.h"
#include "vidinout.h"

namespace {

BoardExtension* Board(PVOID context) { return static_cast<BoardExtension*>(context); }

// The request flags a reset clears, under the lock like every other change the interrupt side sees.
BOOLEAN Sync_ClearRequests(PVOID context) {
  BoardExtension* board = Board(context);
  board->ModeAtSetup = board->Mode;
  board->PlayRequest = 0;
  board->CountingHeld = 0;
  board->CaptureStopRequest = 0;
  board->RepeatEachBuffer = 0;
  return TRUE;
}

bool ModeStreamsOut(ULONG mode) {
  return mode == LUMO_MODE_PLAY || mode == LUMO_MODE_COMPRESS || mode == LUMO_MODE_DECOMPRESS || mode == LUMO_MODE_RENDER;
}

// Routing back to the input after an output mode. SAA7110 boards have no switch: their input
// routing is a capture set-up with the output's standard.
void RouteBackToInput(BoardExtension* board, LumoModeParams* params) {
  ULONG routing = SYNC_ROUTE_INPUT;
  if (board->BoardFlags & LUMO_DECODER_SAA7110) {
    params->VideoInStandard = params->VideoOutStandard;
    ULONG failures = 0;
    SetupHardwareCapture(board, params, &failures);
    board->Mode = LUMO_MODE_NONE;
    routing = SYNC_ROUTE_SAA7110_INPUT;
  }
  VideoInOutSelectMode(board, params, routing);
}

}  // namespace

BOOLEAN SyncExecute(BoardExtension* board, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
  if (!board->InterruptObject) return routine(context);
  return KeSynchronizeExecution(board->InterruptObject, routine, context);
}

NTSTATUS CheckHardwareStatus(BoardExtension* board) {
  return board->HardwareRunning ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS ResetHardware(BoardExtension* board, LumoModeParams* params) {
  // A single frame still awaited (its request is the device's current one) loses its capture.
  const bool frameAwaited = board->Mode == LUMO_MODE_CAPTURE_FRAME && board->RunState == LUMO_RUN_RUNNING;
  // The display goes off after its field pair, a wait that must not be under the lock.
  if (board->RegisterBase) OverlayEnable(board, FALSE, TRUE);
  SyncExecute(board, Sync_ResetDevice, board);
  if (board->RegisterBase && (board->BoardFlags & LUMO_BOARD_AUDIO)) {
    AudioStopHW(board);
    board->AudioRunning = 0;
    const ULONG input = board->Audio.Input;
    AudioAnalogLoopthrough(board, input == LUMO_AUDIO_INPUT_1, input == LUMO_AUDIO_INPUT_3);
  }
  SyncExecute(board, Sync_ClearRequests, board);
  if (params) {
    if (ModeStreamsOut(board->Mode) && board->RegisterBase) RouteBackToInput(board, params);
    board->Mode = LUMO_MODE_NONE;
    board->RunState = LUMO_RUN_NONE;
  }
  if (frameAwaited) {
    if (!params) board->RunState = LUMO_RUN_STOPPED;
    CompletePendingRequest(board, STATUS_UNSUCCESSFUL, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  // A pause or stop the interrupt side was to finish has the state the reset left.
  if (PendingRequest(board)) CompletePendingRequest(board, STATUS_SUCCESS, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

BOOLEAN Sync_ResetDevice(PVOID context) {
  BoardExtension* board = Board(context);
  board->SyncSlot = SYNC_NO_SLOT;
  board->IrqMask = 0;
  board->DpcPending = 0;
  board->DpcPendingAtStop = 0;
  // A board whose registers are gone (stopped, removed) has nothing left to stop.
  board->HardwareRunning = 0;
  if (!board->RegisterBase) return TRUE;
  Vexil_EnableINTA(board, FALSE);
  // Callers that want the display's field pair wait for it before taking the lock.
  OverlayEnable(board, FALSE, FALSE);
  Vexil_Stop(board, 1);
  return TRUE;
}

BOOLEAN Sync_StopISR(PVOID context) {
  BoardExtension* board = Board(context);
  board->SyncSlot = SYNC_NO_SLOT;
  board->IrqMask = 0;
  Vexil_EnableINTA(board, FALSE);
  board->DpcPendingAtStop = board->DpcPending;
  return TRUE;
}

BOOLEAN Sync_SetPause(PVOID context) {
  BoardExtension* board = Board(context);
  board->CountingHeld = 1;
  LumoStreamStatus* status = board->StreamStatus;
  if (!status) return TRUE;
  const DWORD shown = board->LastPlayedStamp - board->StampBase;
  if (status->FrameCounter != SYNC_COUNTER_UNSET && status->FrameCounter <= shown) status->FrameCounter = shown;
  return TRUE;
}

BOOLEAN Sync_ClearPause(PVOID context) {
  Board(context)->CountingHeld = 0;
  return TRUE;
}

BOOLEAN Sync_SetCaptureStop(PVOID context) {
  Board(context)->CaptureStopRequest = 1;
  return TRUE;
}

BOOLEAN Sync_GetPosition(PVOID context) {
  BoardExtension* board = Board(context);
  PIRP irp = board->DeviceObject ? board->DeviceObject->CurrentIrp : nullptr;
  if (!irp) return TRUE;
  auto* position = static_cast<LumoPositionInfo*>(irp->AssociatedIrp.SystemBuffer);
  *position = LumoPositionInfo{0, board->DroppedFrames, 0};
  irp->IoStatus.Information = sizeof(LumoPositionInfo);
  return TRUE;
}

BOOLEAN Sync_MuteAudio(PVOID context) {
  AudioMuteAnalogOut(Board(context), TRUE);
  return TRUE;
}
