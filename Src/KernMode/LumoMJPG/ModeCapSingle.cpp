#include "ModeCapSingle.h"

#include "DpcCap.h"
#include "DpcIsr.h"
#include "ModeCap.h"
#include "Sync.h"
#include "Vexil.h"

namespace {

void ClearStreamFields(BoardExtension* board) {
  board->CurrentStamp = MODECAP_NO_STAMP;
  board->Mode = board->ModeAtSetup = LUMO_MODE_CAPTURE_FRAME;
  board->RunState = LUMO_RUN_RUNNING;
  board->Audio.Mode = LUMO_MODE_NONE;
  board->Audio.State = board->AudioStateAtSetup = LUMO_AUDIO_NONE;
  board->DpcPending = board->CountingHeld = board->CaptureStopRequest = board->RepeatEachBuffer = 0;
  board->PlayRequest = board->DroppedFrames = 0;
  board->NextBuffer = board->CurrentSlot = board->IsrFieldIndex = board->DpcFieldIndex = 0;
}

// Slots 0 and 1 both write buffer 0; slots 2 and 3 stay without a buffer, so the bridge waits
// there after the second frame.
void FillSingleFrameSlots(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (!table) return;
  table->HardwareOwned[MODECAPSINGLE_BUFFER] = 0;
  ULONG buffer = CODE_TABLE_NO_BUFFER;
  table->StatCom[0] = table->StatCom[1] = GetBuffer(board, &buffer);
  table->SlotBuffer[0] = table->SlotBuffer[1] = buffer;
  for (ULONG s = 2; s < CODE_TABLE_SLOTS; ++s) {
    table->StatCom[s] = STAT_COM_UNUSED;
    table->SlotBuffer[s] = CODE_TABLE_NO_BUFFER;
  }
}

}  // namespace

NTSTATUS ModeCaptureFrame(BoardExtension* board, LumoModeParams* params, LumoModeParams* result,
                          PULONG_PTR information) {
  *information = 0;
  // Without mapped buffers there is no buffer 0 for the frame and no frame counter for its
  // time-out: the request would never end.
  if (!board->VideoHeaders || !board->StreamStatus || !board->CodeTable) return STATUS_UNSUCCESSFUL;
  ULONG failures = 0;
  SetupHardwareCapture(board, params, &failures);
  if (params->Fields == 0 || params->Fields == 3) board->BufferPeriod *= 2;
  if (LumoStreamStatus* status = board->StreamStatus) {
    status->BufferPeriod = board->BufferPeriod;
    status->FrameCounter = SYNC_COUNTER_UNSET;
  }
  board->FieldToggle = 1;
  board->CountPerFrame = 1;
  // A buffer 0 that user mode still holds is taken over.
  if (board->VideoHeaders) board->VideoHeaders[MODECAPSINGLE_BUFFER].State = LUMO_BUFFER_FREE;

  if (failures != 0) {
    board->RunState = board->Mode = LUMO_MODE_NONE;
    LumoWriteResult(*params, result, failures, information);
    return STATUS_UNSUCCESSFUL;
  }
  failures = SetupCaptureOverlay(board, params);
  LumoWriteResult(*params, result, failures, information);

  ClearStreamFields(board);
  FillSingleFrameSlots(board);
  board->SyncSlot = SYNC_NO_SLOT;
  board->IrqMask = DPCISR_FIELD_IRQ;
  Vexil_SetIntMask(board, DPCISR_FIELD_IRQ);
  Vexil_EnableINTA(board, TRUE);
  const DWORD fields = params->Fields;
  // Only the field phase matters here; a missing boundary shows as the frame time-out.
  Vexil_WaitBeginField(board, (fields == 2 || fields == 3) ? VEXIL_EDGE_RISING : VEXIL_EDGE_FALLING);
  board->HardwareRunning = 1;
  Vexil_StartCapture(board);
  return STATUS_SUCCESS;
}
