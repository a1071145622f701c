/*
 * Puts single frames on the video output in two ways: a request with a block sets the hardware up
 * and shows buffer 0, and one without a block queues the next filled buffer. A frame travels
 * through a ring of transfer slots: SlotBuffer records which buffer a slot carries, HardwareOwned
 * marks buffers the bridge may still read, and StatCom hands the slot over. Nothing here waits for
 * the bridge. Finished slots are collected only when a later frame is queued, so a shown buffer
 * returns to user mode one or more requests later.
 */
#include "ModeRender.h"

#include "CodeTable.h"
#include "DpcPlay.h"
#include "ModePlay.h"
#include "StartIO.h"
#include "Sync.h"
#include "Vexil.h"
#include "vidinout.h"

namespace {

constexpr ULONG kNone = DPCPLAY_NO_BUFFER;
constexpr ULONG kBusySlots = 3;  // unfinished slots at which a request must wait

ULONG NextSlot(ULONG slot) { return (slot + 1) % CODE_TABLE_SLOTS; }
bool Finished(const LumoCodeTable* table, ULONG slot) { return table->StatCom[slot] & STAT_COM_DRIVER_OWNED; }

// Without mapped headers the count is 0, which turns the header loops into no-ops and makes both
// request paths refuse.
ULONG VideoCount(const BoardExtension* board) {
  const ULONG count = board->VideoHeaders ? board->VideoDma.Count : 0;
  return count < CODE_TABLE_MAX_BUFFERS ? count : CODE_TABLE_MAX_BUFFERS;
}

void FailSetup(BoardExtension* board, const LumoModeParams* params, LumoModeParams* result, ULONG failures,
               PULONG_PTR information) {
  const LumoCodeTable* table = board->CodeTable;
  // Buffers the bridge still holds keep their state, so user mode does not refill a picture being
  // read; without a code table none can be held.
  for (ULONG i = 0; i < VideoCount(board); ++i)
    if (!table || table->HardwareOwned[i] == 0) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  board->RunState = LUMO_RUN_NONE;
  board->Mode = LUMO_MODE_NONE;
  board->Audio.Mode = board->Audio.State = board->AudioStateAtSetup = LUMO_AUDIO_NONE;
  LumoWriteResult(*params, result, failures, information);
}

// Slot 0 shows buffer 0; every other slot is empty.
void ShowFirstBuffer(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  for (ULONG& owned : table->HardwareOwned) owned = 0;
  table->HardwareOwned[0] = 1;
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    table->SlotBuffer[s] = kNone;
    table->StatCom[s] = STAT_COM_UNUSED;
  }
  table->SlotBuffer[0] = 0;
  board->CurrentSlot = board->NextBuffer = board->LastPlayedBuffer = 0;
  board->StampBase = board->LastPlayedStamp = board->VideoHeaders[0].Stamp;
  board->CurrentStamp = 0;
  if (board->StreamStatus) board->StreamStatus->FrameCounter = SYNC_COUNTER_UNSET;
  board->FieldToggle = 1;
  // Written last because it hands slot 0 to the bridge; the bookkeeping above must already name
  // buffer 0.
  table->StatCom[0] = static_cast<ULONG>(table->FragmentAddress[0]);
}

NTSTATUS SetupRender(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PULONG_PTR information) {
  if (!board->CodeTable || VideoCount(board) == 0 || board->VideoHeaders[0].State == LUMO_BUFFER_FREE)
    return STATUS_UNSUCCESSFUL;
  // Render runs without interrupt work, whatever streamed before.
  SyncExecute(board, Sync_StopISR, board);
  ULONG failures = 0;
  SetupHardwarePlay(board, params, LUMO_MODE_RENDER, &failures);
  // Audio is tried only after the video set-up succeeded. A client that wants no audio yields 0
  // without a failure bit, so the set-up goes on.
  if (board->Audio.Present && failures == 0) {
    ULONG audioFailures = 0;
    if (SetupAudioHardwarePlay(board, params, &audioFailures) == 1) board->Audio.Mode = LUMO_MODE_RENDER;
    failures |= audioFailures;
  }
  if (failures != 0) {
    FailSetup(board, params, result, failures, information);
    return STATUS_UNSUCCESSFUL;
  }

  // A refused overlay does not undo render mode: the set-up continues, and the refusal is only
  // returned at the end.
  const NTSTATUS status = SetupPlayOverlay(board, params, &failures);
  LumoWriteResult(*params, result, failures, information);

  ShowFirstBuffer(board);
  board->Mode = board->ModeAtSetup = LUMO_MODE_RENDER;
  board->RunState = LUMO_RUN_RENDERING;
  board->DpcPending = board->CountingHeld = board->CaptureStopRequest = board->RepeatEachBuffer = 0;
  board->AudioRunning = board->PlayRequest = board->DroppedFrames = 0;
  board->HardwareRunning = 1;
  VideoInOutSelectMode(board, params, VIDINOUT_MODE_PLAY);
  Vexil_StartPlay(board);
  return status;
}

// The next buffer to show: filled and not held, searched from NextBuffer over all but one.
ULONG NextToShow(const BoardExtension* board, ULONG count) {
  for (ULONG n = 0; n + 1 < count; ++n) {
    const ULONG b = (board->NextBuffer + n) % count;
    // A buffer on show still counts as filled, since its state becomes free only on release; the
    // ownership test keeps it from being queued twice.
    if (board->VideoHeaders[b].State != LUMO_BUFFER_FREE && board->CodeTable->HardwareOwned[b] == 0) return b;
  }
  return kNone;
}

NTSTATUS RenderNextFrame(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  const ULONG count = VideoCount(board);
  if (!table || count < 2) return STATUS_UNSUCCESSFUL;
  const ULONG b = NextToShow(board, count);
  if (b == kNone) return STATUS_UNSUCCESSFUL;
  const ULONG s = NextSlot(board->CurrentSlot);
  if (!Finished(table, s)) return STATUS_UNSUCCESSFUL;
  ULONG unfinished = 0;
  for (ULONG slot = 0; slot < CODE_TABLE_SLOTS; ++slot)
    if (!Finished(table, slot)) ++unfinished;
  // All refusals come before the first change, so a refused request can be repeated. With two
  // slots unfinished the request passes and makes them three; with three it must wait.
  if (unfinished >= kBusySlots) return STATUS_DEVICE_BUSY;

  board->NextBuffer = b;
  board->CurrentSlot = s;
  table->HardwareOwned[b] = 1;
  table->SlotBuffer[s] = b;
  board->StampBase = board->LastPlayedStamp = board->VideoHeaders[b].Stamp;
  // From this write on the bridge may fetch the buffer, so ownership and slot number are recorded
  // first.
  table->StatCom[s] = static_cast<ULONG>(table->FragmentAddress[b]);
  for (ULONG slot = 0; slot < CODE_TABLE_SLOTS; ++slot) {
    const ULONG held = table->SlotBuffer[slot];
    // The slot just queued is passed over even if the bridge has already finished it, so the
    // newest picture keeps its buffer.
    if (slot == s || !Finished(table, slot) || held == kNone) continue;
    if (held < count) {
      board->VideoHeaders[held].State = LUMO_BUFFER_FREE;
      table->HardwareOwned[held] = 0;
    }
    table->SlotBuffer[slot] = kNone;
    table->StatCom[slot] = STAT_COM_UNUSED;
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ModePlayRenderFrame(BoardExtension* board, LumoModeParams* params, LumoModeParams* result,
                             PULONG_PTR information) {
  *information = 0;
  return params ? SetupRender(board, params, result, information) : RenderNextFrame(board);
}

// Only the routing is redone; slots, buffers and run state stay as they are.
NTSTATUS RestartRender(BoardExtension* board, LumoModeParams* params, PVOID) {
  // A restart without a block routes with the parameters in force.
  VideoInOutSelectMode(board, params ? params : &board->CurrentParams, VIDINOUT_MODE_LOOP);
  return STATUS_SUCCESS;
}
