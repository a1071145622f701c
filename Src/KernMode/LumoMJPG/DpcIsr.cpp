/*
 * Turns the bridge's interrupt into frame counting and a queued DPC, and works off stop, pause and
 * resume requests once the mode's worker has run. Requests arrive as flags in the board extension
 * (CaptureStopRequest, PlayRequest); Sync_EndDPC looks at them after the worker, and a pause or
 * resume that must still wait leaves its flag set for the next DPC. DpcPending is raised before
 * the DPC is queued and dropped in Sync_EndDPC. That routine runs under SyncExecute because the
 * interrupt routine works on the same board fields.
 */
#include "DpcIsr.h"

#include "CodeTable.h"
#include "DpcCap.h"
#include "DpcPlay.h"
#include "Pending.h"
#include "Sync.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "audio.h"

namespace {

constexpr ULONG kNone = 0xFFFFFFFF;

bool Finished(const LumoCodeTable* table, ULONG slot) { return table->StatCom[slot] & STAT_COM_DRIVER_OWNED; }
// Adding CODE_TABLE_SLOTS - 1 instead of subtracting 1 keeps the unsigned value from wrapping:
// slot 0 gives the last slot.
ULONG SlotBefore(ULONG slot) { return (slot + CODE_TABLE_SLOTS - 1) % CODE_TABLE_SLOTS; }

void NoteFieldId(BoardExtension* board) {
  // Both decoder bits are masked, so a board with both flags set does not count as SAA7110. An
  // SAA7110 board files the id under a running index, the others under the current slot.
  const bool saa7110 = (board->BoardFlags & (LUMO_DECODER_VPX | LUMO_DECODER_SAA7110)) == LUMO_DECODER_SAA7110;
  const ULONG i = (saa7110 ? board->IsrFieldIndex : board->CurrentSlot) & DPCISR_FIELD_ID_MASK;
  ULONG id = LUMO_BUFFER_FIELD_1;
  if (GetBufferFieldId(board, &id)) {
    board->FieldIds[i] = id;
  } else if (i >= 2) {
    // The latch did not answer: the field alternates.
    board->FieldIds[i] = board->FieldIds[i - 1] == LUMO_BUFFER_FIELD_1 ? LUMO_BUFFER_FIELD_2 : LUMO_BUFFER_FIELD_1;
  } else {
    // Entries 0 and 1 do not look back for a field to alternate from; they take the field 1 that a
    // failed read leaves in id.
    board->FieldIds[i] = id;
  }
  board->IsrFieldIndex = (board->IsrFieldIndex + 1) & DPCISR_FIELD_ID_MASK;
}

// The first finished slot of a playback start. False: the slot before SyncSlot is not done yet.
bool SynchroniseFirstFrame(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  const ULONG before = SlotBefore(board->SyncSlot);
  if (!Finished(table, before)) return false;
  if (board->Audio.Present && board->Audio.State != LUMO_AUDIO_NONE) {
    AudioTrigger(board, LUMO_AUDIO_RUNNING);
    board->AudioRunning = 1;
  }
  // Playback starts with the buffer in SyncSlot. The others still in slots go back to user mode,
  // and their entries are emptied so that the DPC does not retire them later.
  const ULONG first = table->SlotBuffer[board->SyncSlot];
  for (ULONG& buffer : table->SlotBuffer) {
    if (buffer == kNone || buffer == first) continue;
    if (buffer < CODE_TABLE_MAX_BUFFERS) table->HardwareOwned[buffer] = 0;
    if (board->VideoHeaders && buffer < board->VideoDma.Count) board->VideoHeaders[buffer].State = LUMO_BUFFER_FREE;
    buffer = kNone;
  }
  if (first < CODE_TABLE_MAX_BUFFERS) table->HardwareOwned[first] = 1;
  // The loop above skips entries equal to first, so this slot could still name it; left there, it
  // would be retired a second time.
  table->SlotBuffer[before] = kNone;
  board->SyncSlot = SYNC_NO_SLOT;
  // CountFrame follows in the same interrupt and counts on from this value; the toggle of 1 set
  // below makes that interrupt count even when two fields make a frame.
  if (board->StreamStatus) board->StreamStatus->FrameCounter = SYNC_COUNTER_UNSET;
  board->FieldToggle = 1;
  // Restarts the odd/even count that PauseReached and ResumePlayback test for the field boundary.
  board->InterruptCount = 1;
  if (board->FieldPair) {
    board->RepeatEachBuffer = 0;
    Vexil_SwitchInterlace(board, TRUE);
  } else {
    board->RepeatEachBuffer = 1;
    // Makes the next PutBuffer hand out the first buffer again, for its second field.
    board->RepeatBuffer = first;
  }
  return true;
}

// The capture audio starts with the first frame the bridge finished (slot 0 done, slot 1 not).
void StartCaptureAudio(BoardExtension* board) {
  const LumoCodeTable* table = board->CodeTable;
  if (board->Mode != LUMO_MODE_CAPTURE || !board->Audio.Present || board->AudioRunning ||
      board->Audio.State == LUMO_AUDIO_NONE || board->CurrentSlot != 0 || !table || !Finished(table, 0) ||
      Finished(table, 1))
    return;
  AudioSetReg(board, AUDIO_REG_COMMAND, DPCISR_AUDIO_PULSE_ON);
  AudioSetReg(board, AUDIO_REG_COMMAND, DPCISR_AUDIO_PULSE_OFF);
  board->AudioRunning = 1;
  board->Audio.Discard = 1;
  // The stamp is in samples: with 1600 samples per buffer and a frame count of 3 in the STAT_COM
  // entry, the audio starts at 4800.
  board->AudioStamp = board->AudioSamplesPerBuffer * (table->StatCom[0] >> STAT_COM_FRAME_SHIFT);
  // A chunk may have become current before the start, so its header gets the new stamp too.
  if (board->CurrentAudioChunk != kNone && board->AudioHeaders && board->CurrentAudioChunk < board->AudioDma.Count)
    board->AudioHeaders[board->CurrentAudioChunk].Stamp = board->AudioStamp;
}

void CountFrame(BoardExtension* board) {
  // DpcPlayContinous decides by this copy, so a change of CountingHeld between interrupt and DPC
  // does not affect that run.
  board->CountingHeldAtIsr = board->CountingHeld;
  if (board->CountingHeld) return;
  LumoStreamStatus* status = board->StreamStatus;
  // With CountPerFrame only the interrupts that find the toggle at 1 count: four interrupts
  // starting at 1 see 1, 0, 1, 0 and add two frames.
  if (board->CountPerFrame) {
    if (board->FieldToggle == 1 && status) ++status->FrameCounter;
    board->FieldToggle = 1 - board->FieldToggle;
  } else if (status) {
    ++status->FrameCounter;
  }
  StartCaptureAudio(board);
}

// ---------------------------------------------------------------------------------------------
// Sync_EndDPC's parts
// ---------------------------------------------------------------------------------------------

void CloseAudioChunk(BoardExtension* board) {
  if (board->CurrentAudioChunk != kNone && board->AudioHeaders && board->CurrentAudioChunk < board->AudioDma.Count) {
    LumoBufferHeader& h = board->AudioHeaders[board->CurrentAudioChunk];
    h.Length = board->AudioChunkFill;
    h.Stamp = board->AudioStamp;
    h.State = LUMO_BUFFER_FILLED;
    // A format below a byte per sample frame has no block alignment to count samples by.
    if (board->AudioBlockAlign) board->AudioStamp += board->AudioChunkFill / board->AudioBlockAlign;
  }
  board->CurrentAudioChunk = kNone;
  board->AudioChunkAddress = nullptr;
}

void EndCapture(BoardExtension* board) {
  board->SyncSlot = SYNC_NO_SLOT;
  board->CaptureStopRequest = 0;
  board->DpcPending = 0;
  // With a zero mask LumoIRQRoutine finds no source of its own and does not switch INTA on again,
  // so the disable below lasts.
  board->IrqMask = 0;
  Vexil_EnableINTA(board, FALSE);
  Vexil_Stop(board, board->Mode != LUMO_MODE_CAPTURE);
  if (board->AudioRunning) {
    AudioStopHW(board);
    board->AudioRunning = 0;
    CloseAudioChunk(board);
    if (board->Audio.Mode == LUMO_MODE_CAPTURE) {
      board->Audio.State = LUMO_AUDIO_CAPTURE_READY;
    } else {
      board->Audio.Mode = LUMO_MODE_NONE;
      board->Audio.State = LUMO_AUDIO_NONE;
    }
  }
  // The same path serves pause and stop; the state to end in was stored beforehand.
  board->RunState = board->RunStateAfterStop;
}

// Unlike EndCapture this neither masks the interrupt nor stops the bridge.
void EndPlayback(BoardExtension* board) {
  board->PlayRequest = 0;
  if (board->AudioRunning) {
    AudioStopHW(board);
    AudioMuteAnalogOut(board, TRUE);
  }
  if (board->Audio.State == LUMO_AUDIO_RUNNING) board->Audio.State = LUMO_AUDIO_PLAY_READY;
  if (board->AudioHeaders)
    for (ULONG i = 0; i < board->AudioDma.Count; ++i) board->AudioHeaders[i].State = LUMO_BUFFER_FREE;
  board->CurrentAudioChunk = kNone;
  board->AudioChunkAddress = nullptr;
  board->RunState = LUMO_RUN_STOPPED;
  // Buffers the bridge still holds keep their state; freeing them here would let user mode
  // overwrite a picture still in a slot.
  const LumoCodeTable* table = board->CodeTable;
  if (board->VideoHeaders && table)
    for (ULONG i = 0; i < board->VideoDma.Count && i < CODE_TABLE_MAX_BUFFERS; ++i)
      if (table->HardwareOwned[i] == 0) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  // Stops the frame counter, and with it the handing out of new buffers in DpcPlayContinous.
  board->CountingHeld = 1;
  if (board->FieldPair) Vexil_SwitchInterlace(board, FALSE);
}

// The field boundary a playback pause waits for (counting its wait down).
bool PauseReached(BoardExtension* board) {
  // The last buffer still has its second field to come, so pausing now would split the pair.
  if (board->RepeatEachBuffer == 1 && board->RepeatBuffer != kNone) return false;
  ULONG pending = 0;
  if (board->CodeTable)
    for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s)
      if (!Finished(board->CodeTable, s)) ++pending;
  // While two or more slots are still with the bridge, each call uses up one unit of the wait.
  if (pending >= 2 && board->PlayRequestWait >= 1) {
    --board->PlayRequestWait;
    return false;
  }
  // An odd interrupt count ends the wait at once. At an even count it ends only with the wait used
  // up: count 8 with wait 1 goes on, count 8 with wait 0 pauses.
  return !(board->InterruptCount % 2 == 0 && board->PlayRequestWait >= 1);
}

// True when the pause completes now.
bool PausePlayback(BoardExtension* board, bool forced) {
  if (!forced && !PauseReached(board)) return false;
  if (board->AudioRunning) AudioStopHW(board);
  board->PlayRequest = 0;
  board->PlayRequestWait = 0;
  return true;
}

// Resumes at an odd interrupt count, or at an even one once the wait is used up. Each refusal
// costs one unit, so the wait is bounded; forced skips the test.
bool ResumePlayback(BoardExtension* board, bool forced) {
  if (!forced && board->InterruptCount % 2 == 0 && board->PlayRequestWait >= 1) {
    --board->PlayRequestWait;
    return false;
  }
  if (board->Audio.Present) {
    AudioTrigger(board, LUMO_AUDIO_RUNNING);
    AudioMuteAnalogOut(board, FALSE);
  }
  // Lets CountFrame count again, which also lets the DPC fill slots.
  board->CountingHeld = 0;
  board->PlayRequest = 0;
  board->PlayRequestWait = 0;
  return true;
}

// Completion waits until SyncExecute has returned because a request cannot be completed at the
// interrupt level the routine runs at.
void EndDpcAndComplete(BoardExtension* board) {
  DpcEndContext end{board, FALSE, IO_NO_INCREMENT, FALSE};
  SyncExecute(board, Sync_EndDPC, &end);
  if (end.Complete) CompletePendingRequest(board, STATUS_SUCCESS, end.Boost);
}

}  // namespace

BOOLEAN LumoIRQRoutine(PKINTERRUPT, PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  const ULONG sources = Vexil_GetIRQ(board) & board->IrqMask;
  if (sources == 0) {
    // Each way out of this routine switches INTA on again, except when the mask is 0 because the
    // board was shut off.
    if (board->IrqMask) Vexil_EnableINTA(board, TRUE);
    // FALSE tells the kernel that the interrupt belongs to another device on the line.
    return FALSE;
  }
  Vexil_ClrIRQ(board, sources);
  ++board->InterruptCount;

  if (board->Mode == LUMO_MODE_CAPTURE || board->Mode == LUMO_MODE_CAPTURE_FRAME) {
    if (board->SettingsAware) NoteFieldId(board);
  } else if (board->Mode != LUMO_MODE_PLAY) {
    Vexil_EnableINTA(board, TRUE);
    return TRUE;
  }

  board->DpcPending = 1;
  if (board->SyncSlot != SYNC_NO_SLOT && board->CodeTable && !SynchroniseFirstFrame(board)) {
    // No DPC is queued for this interrupt, so the mark set above is taken back.
    board->DpcPending = 0;
    Vexil_EnableINTA(board, TRUE);
    return TRUE;
  }
  CountFrame(board);
  PDEVICE_OBJECT device = board->DeviceObject;
  // A DPC already in the queue is not queued twice, so one run may stand for several interrupts;
  // that is why frames are counted here and not in the DPC.
  IoRequestDpc(device, device->CurrentIrp, board);
  Vexil_EnableINTA(board, TRUE);
  return TRUE;
}

void DpcForIsr(PKDPC, PDEVICE_OBJECT, PIRP, PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
      if (DpcCaptureContinous(board) == 0) {
        // The capture stopped itself: a pause or stop sent meanwhile has its state.
        if (PendingRequest(board)) CompletePendingRequest(board, STATUS_SUCCESS, IO_NO_INCREMENT);
        return;
      }
      EndDpcAndComplete(board);
      return;
    case LUMO_MODE_PLAY:
      DpcPlayContinous(board);
      EndDpcAndComplete(board);
      return;
    case LUMO_MODE_CAPTURE_FRAME: {
      // A DPC queued before a reset ended the awaited frame finds nothing left to finish.
      if (board->RunState != LUMO_RUN_RUNNING) return;
      const NTSTATUS status = DpcCaptureSingleFrame(board);
      // The frame is still awaited, so only the common end of a DPC runs. A final status completes
      // the request directly, without Sync_EndDPC.
      if (status == STATUS_PENDING) {
        EndDpcAndComplete(board);
        return;
      }
      CompletePendingRequest(board, status, IO_NO_INCREMENT);
      return;
    }
    // No worker belongs to the mode, so the interrupt and the bridge are switched off.
    default:
      Vexil_EnableINTA(board, FALSE);
      Vexil_Stop(board, 1);
  }
}

BOOLEAN Sync_EndDPC(PVOID context) {
  auto* end = static_cast<DpcEndContext*>(context);
  BoardExtension* board = end->Board;
  // A capture stop goes before any playback request. PlayRequest is 1 for stop, 2 for pause and 3
  // for resume.
  if (board->CaptureStopRequest) {
    EndCapture(board);
    end->Complete = TRUE;
  } else {
    switch (board->PlayRequest) {
      case 1:
        EndPlayback(board);
        end->Complete = TRUE;
        break;
      case 2:
        if (PausePlayback(board, end->Forced)) {
          end->Complete = TRUE;
          end->Boost = DPCISR_PLAY_BOOST;
        }
        break;
      case 3:
        end->Complete = ResumePlayback(board, end->Forced) ? TRUE : FALSE;
        break;
      default:
        break;
    }
  }
  board->DpcPending = 0;
  return TRUE;
}

ULONG GetBufferFieldId(BoardExtension* board, PULONG id) {
  *id = LUMO_BUFFER_FIELD_1;
  ULONG status = 0;
  if (!Vexil_GetVSyncStatus(board, &status)) return 0;
  const ULONG field = status & VEXIL_LATCH_FIELD;
  const ULONG sync = (status & VEXIL_LATCH_VSYNC) ? 1 : 0;
  const ULONG decoder = board->BoardFlags & (LUMO_DECODER_VPX | LUMO_DECODER_SAA7110);
  // Here the field follows from both latch bits: equal bits mean field 2, so both clear gives
  // field 2, and the field bit alone gives field 1. For the other decoders the field bit decides
  // by itself.
  if (decoder == 0 || decoder == LUMO_DECODER_SAA7110) {
    if (field == sync) *id = LUMO_BUFFER_FIELD_2;
  } else if (field) {
    *id = LUMO_BUFFER_FIELD_2;
  }
  return 1;
}
