/*
 * Moves captured frames and sound from the hardware to the clients' buffers. Each pass of
 * DpcCaptureContinous gives free buffers to finished slots, reads the current slot's report,
 * stamps and publishes its buffer, steps CurrentSlot on and then drains the codec ring into audio
 * chunks. Ownership is spread over the header State, HardwareOwned and SlotBuffer, so a change to
 * one has to keep the others in step. The single-frame path uses one slot and one buffer and ends
 * by stopping the device.
 */
#include "DpcCap.h"

#include "CodeTable.h"
#include "DpcIsr.h"
#include "ModeCap.h"
#include "ModeCapSingle.h"
#include "Sync.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "audio.h"
#include "overlay.h"

namespace {

BoardExtension* Board(PVOID context) { return static_cast<BoardExtension*>(context); }

ULONG NextSlot(ULONG slot) { return (slot + 1) % CODE_TABLE_SLOTS; }

// Both tests are needed: GetBuffer sets HardwareOwned but leaves State at free, so the header
// alone would offer a buffer the bridge is still filling.
bool VideoFree(BoardExtension* board, ULONG b) {
  return board->VideoHeaders[b].State == LUMO_BUFFER_FREE && board->CodeTable->HardwareOwned[b] == 0;
}

// The chunk being filled also keeps the state free until it is published, so it has to be excluded
// by its index.
bool ChunkFree(BoardExtension* board, ULONG c, ULONG current) {
  return c != current && board->AudioHeaders[c].State == LUMO_BUFFER_FREE;
}

// Gives every finished slot after the current one a free buffer, stopping at the first that
// gets none (buffers go to the bridge in ring order).
void RefillSlots(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  ULONG slot = board->CurrentSlot;
  // Starting at 1 leaves out the current slot, whose report has not been taken yet.
  for (ULONG n = 1; n < CODE_TABLE_SLOTS; ++n) {
    slot = NextSlot(slot);
    if (!(table->StatCom[slot] & STAT_COM_DRIVER_OWNED) || table->SlotBuffer[slot] != CODE_TABLE_NO_BUFFER) continue;
    ULONG buffer = CODE_TABLE_NO_BUFFER;
    const ULONG entry = GetBuffer(board, &buffer);
    if (buffer == CODE_TABLE_NO_BUFFER) return;
    // The buffer is recorded before the StatCom entry is written, because that write hands the
    // slot to the bridge.
    table->SlotBuffer[slot] = buffer;
    table->StatCom[slot] = entry;
  }
}

// The capture that never delivered since its start stops itself; the interrupt routine reads
// what changes here, so it runs under its lock.
BOOLEAN Sync_StopOnTimeout(PVOID context) {
  BoardExtension* board = Board(context);
  board->IrqMask = 0;
  Vexil_EnableINTA(board, FALSE);
  Vexil_Stop(board, 1);
  if (board->AudioRunning) AudioStopHW(board);
  board->Mode = LUMO_MODE_CAPTURE_FRAME;
  board->RunState = LUMO_RUN_NONE;
  board->CountingHeld = 0;
  board->CaptureStopRequest = 0;
  board->RepeatEachBuffer = 0;
  board->PlayRequest = 0;
  return TRUE;
}

void StopOnTimeout(BoardExtension* board) {
  // The display is switched off after its field pair here, not under the lock.
  OverlayEnable(board, FALSE, TRUE);
  SyncExecute(board, Sync_StopOnTimeout, board);
}

struct SlotMove {
  BoardExtension* Board;
  ULONG Slot;
};

// The interrupt routine reads CurrentSlot for the field id and the audio start.
BOOLEAN Sync_SetCurrentSlot(PVOID context) {
  auto* move = static_cast<SlotMove*>(context);
  move->Board->CurrentSlot = move->Slot;
  return TRUE;
}

void MoveToSlot(BoardExtension* board, ULONG slot) {
  SlotMove move{board, slot};
  SyncExecute(board, Sync_SetCurrentSlot, &move);
}

// The bridge's 8-bit frame count of a finished transfer gives the stamp and the frames lost.
void TakeStamp(BoardExtension* board, ULONG report) {
  board->FrameGap = 0;
  const ULONG count = report >> STAT_COM_FRAME_SHIFT;
  if (board->CurrentStamp == MODECAP_NO_STAMP) {
    board->CurrentStamp = count;
  } else {
    // The mask makes the difference survive the 8-bit wrap: with StampBase 254 and count 1, d is
    // 3, so the stamp grows by 3 and FrameGap is 2. This holds while fewer than 256 frames lie
    // between two reports.
    const ULONG d = (count - board->StampBase) & 0xFF;
    board->CurrentStamp += d;
    if (d > 1) {
      board->FrameGap = d - 1;
      SyncExecute(board, Sync_SetFrames, board);
    }
  }
  board->StampBase = count;
}

void Publish(BoardExtension* board, ULONG buffer, ULONG report) {
  LumoBufferHeader& h = board->VideoHeaders[buffer];
  h.Length = (report >> STAT_COM_LENGTH_SHIFT) & STAT_COM_LENGTH_MASK;
  h.Stamp = board->CurrentStamp;
  ULONG state = LUMO_BUFFER_FILLED;
  if (board->SettingsAware) {
    // Lost frames move the field index on as well, so it stays in step with the source. SAA7110
    // boards use this running index, the others the id stored for the current slot, which is why
    // CurrentSlot may move only after publishing.
    board->DpcFieldIndex = (board->DpcFieldIndex + board->FrameGap) & DPCISR_FIELD_ID_MASK;
    const bool saa7110 = (board->BoardFlags & (LUMO_DECODER_VPX | LUMO_DECODER_SAA7110)) == LUMO_DECODER_SAA7110;
    state = board->FieldIds[saa7110 ? board->DpcFieldIndex : board->CurrentSlot];
    board->DpcFieldIndex = (board->DpcFieldIndex + 1) & DPCISR_FIELD_ID_MASK;
  }
  // The state last: a poller that sees it finds length and stamp valid.
  __atomic_store_n(&h.State, state, __ATOMIC_RELEASE);
}

// The single frame's end either way: interrupt work and bridge stopped.
NTSTATUS EndSingleFrame(BoardExtension* board, NTSTATUS status) {
  SyncExecute(board, Sync_ResetDevice, board);
  board->RunState = LUMO_RUN_STOPPED;
  return status;
}

}  // namespace

// Tries only the next buffer in the ring and the one after it. With 4 buffers, NextBuffer 3 and
// buffer 3 busy, it takes 0, and NextBuffer becomes 1 if that is free, otherwise 0. When both are
// busy the caller gets CODE_TABLE_NO_BUFFER and STAT_COM_UNUSED.
ULONG GetBuffer(BoardExtension* board, PULONG slotBuffer) {
  const ULONG count = board->VideoDma.Count;
  LumoCodeTable* table = board->CodeTable;
  *slotBuffer = CODE_TABLE_NO_BUFFER;
  if (count == 0 || !table || !board->VideoHeaders) return STAT_COM_UNUSED;
  ULONG b = board->NextBuffer % count;
  if (!VideoFree(board, b)) {
    b = (b + 1) % count;
    if (!VideoFree(board, b)) return STAT_COM_UNUSED;
  }
  const ULONG after = (b + 1) % count;
  board->NextBuffer = VideoFree(board, after) ? after : b;
  table->HardwareOwned[b] = 1;
  *slotBuffer = b;
  return static_cast<ULONG>(table->FragmentAddress[b]);
}

// Looks at two chunks in the same way. On null the current chunk and its fill are unchanged; on
// success the chunk starts empty and becomes the current one.
PUCHAR GetAudioBuffer(BoardExtension* board) {
  const ULONG n = board->AudioDma.Count;
  if (n == 0 || !board->AudioHeaders || !board->AudioDma.KernelAddress) return nullptr;
  const ULONG k = board->CurrentAudioChunk;
  const ULONG i = board->NextAudioChunk % n;
  const ULONG j = (i + 1) % n;
  ULONG t;
  if (ChunkFree(board, i, k))
    t = i;
  else if (ChunkFree(board, j, k))
    t = j;
  else
    return nullptr;
  const ULONG after = (t + 1) % n;
  if (ChunkFree(board, after, k)) board->NextAudioChunk = after;
  board->CurrentAudioChunk = t;
  board->AudioChunkFill = 0;
  board->AudioHeaders[t].Stamp = 0;
  board->AudioHeaders[t].Length = 0;
  return static_cast<PUCHAR>(board->AudioDma.KernelAddress) + t * board->AudioDma.BufferSize;
}

// Returns 0 only after the timeout has stopped the capture, otherwise 1, even when there was
// nothing to do.
ULONG DpcCaptureContinous(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (!table || !board->VideoHeaders) return 1;
  RefillSlots(board);

  ULONG buffer = table->SlotBuffer[board->CurrentSlot];
  if (buffer == CODE_TABLE_NO_BUFFER && table->SlotBuffer[NextSlot(board->CurrentSlot)] != CODE_TABLE_NO_BUFFER) {
    MoveToSlot(board, NextSlot(board->CurrentSlot));
    buffer = table->SlotBuffer[board->CurrentSlot];
  }

  const ULONG report = table->StatCom[board->CurrentSlot];
  if (!(report & STAT_COM_DRIVER_OWNED) || buffer == CODE_TABLE_NO_BUFFER) {
    if (board->CaptureTimeout != MODECAP_TIMEOUT_OFF) {
      // Compared before the decrement: a timeout of 2 lets two passes without a frame go by and
      // stops on the third. The first frame delivered switches the countdown off.
      const LONG before = board->CaptureTimeout--;
      if (before < 1) {
        StopOnTimeout(board);
        return 0;
      }
    }
  } else {
    board->CaptureTimeout = MODECAP_TIMEOUT_OFF;
    TakeStamp(board, report);
    // The count is lowered only while above 0, so it cannot wrap, and the buffer is published when
    // it reaches 0. An index beyond the current layout is released but not published.
    if (buffer < CODE_TABLE_MAX_BUFFERS && table->HardwareOwned[buffer] > 0 && --table->HardwareOwned[buffer] == 0 &&
        buffer < board->VideoDma.Count)
      Publish(board, buffer, report);
    table->SlotBuffer[board->CurrentSlot] = CODE_TABLE_NO_BUFFER;
    // If the next slot is finished too, CurrentSlot stays, and the check at the start of a later
    // pass moves it once that slot has a buffer.
    if (!(table->StatCom[NextSlot(board->CurrentSlot)] & STAT_COM_DRIVER_OWNED))
      MoveToSlot(board, NextSlot(board->CurrentSlot));
  }

  if (board->Audio.State != LUMO_AUDIO_NONE) SyncExecute(board, Sync_CaptureAudio, board);
  return 1;
}

BOOLEAN Sync_SetFrames(PVOID context) {
  BoardExtension* board = Board(context);
  board->DroppedFrames += board->FrameGap;
  return TRUE;
}

BOOLEAN Sync_SetTimestamp(PVOID context) {
  BoardExtension* board = Board(context);
  board->CurrentStamp += board->FrameGap;
  return TRUE;
}

BOOLEAN Sync_CaptureAudio(PVOID context) {
  BoardExtension* board = Board(context);
  if (!board->AudioRunning) return TRUE;
  const ULONG ring = AudioRingSize(board);
  const ULONG position = AudioGetCCounter(board) % ring;
  // Adding the ring size keeps the unsigned difference from going below zero: with a ring of
  // 0x1000, position 0x100 and last position 0xF00, 0x200 bytes wait.
  ULONG avail = (position + ring - board->AudioRingPosition) % ring;
  if (avail < DPCCAP_AUDIO_MIN_MOVE) return TRUE;

  if (board->CurrentAudioChunk != DPCCAP_NO_CHUNK && board->AudioChunkAddress) {
    const ULONG room = board->AudioChunkBytes - board->AudioChunkFill;
    if (avail > room) {
      if (room > DPCCAP_AUDIO_MIN_MOVE) {
        // Only what fits is moved now; the rest stays in the ring for the next pass. A full chunk
        // is therefore published on a later pass, when more waits than it has room for.
        avail = room;
      } else {
        // Too little room left to be worth a move: the chunk is published as it is.
        LumoBufferHeader& h = board->AudioHeaders[board->CurrentAudioChunk];
        h.Length = board->AudioChunkFill;
        h.Stamp = board->AudioStamp;
        __atomic_store_n(&h.State, LUMO_BUFFER_FILLED, __ATOMIC_RELEASE);
        // The stamp counts sample blocks, not bytes: 0xC000 bytes at a block size of 4 add 12288.
        // It advances after the header took it, so each header carries the stamp of its chunk's
        // first block.
        if (board->AudioBlockAlign) board->AudioStamp += board->AudioChunkFill / board->AudioBlockAlign;
        board->CurrentAudioChunk = DPCCAP_NO_CHUNK;
        board->AudioChunkAddress = nullptr;
      }
    }
  }
  if (board->CurrentAudioChunk == DPCCAP_NO_CHUNK || !board->AudioChunkAddress) {
    board->AudioChunkAddress = GetAudioBuffer(board);
    if (!board->AudioChunkAddress) return TRUE;  // the samples wait in the codec ring
    if (avail > board->AudioChunkBytes) avail = board->AudioChunkBytes;
  }
  // Rounds down to a multiple of the alignment, which must be a power of two for this mask; a
  // smaller amount is moved whole.
  const ULONG n = avail < DPCCAP_AUDIO_MOVE_ALIGN ? avail : avail & ~(DPCCAP_AUDIO_MOVE_ALIGN - 1);
  AudioGetStrFifo(board, board->AudioChunkAddress + board->AudioChunkFill, n);
  board->AudioRingPosition = (board->AudioRingPosition + n) % ring;
  board->AudioChunkFill += n;
  return TRUE;
}

NTSTATUS DpcCaptureSingleFrame(BoardExtension* board) {
  // The buffer layout gone meanwhile: no buffer 0 to fill and no frame counter to time out by.
  if (!board->VideoHeaders || !board->StreamStatus || !board->CodeTable)
    return EndSingleFrame(board, STATUS_UNSUCCESSFUL);
  const ULONG report = board->CodeTable->StatCom[1];
  // STAT_COM_UNUSED marks a slot without a buffer and is no report, even if its driver-owned bit
  // is set.
  if ((report & STAT_COM_DRIVER_OWNED) && report != STAT_COM_UNUSED) {
    LumoBufferHeader& h = board->VideoHeaders[MODECAPSINGLE_BUFFER];
    h.Length = (report >> STAT_COM_LENGTH_SHIFT) & STAT_COM_LENGTH_MASK;
    h.Stamp = report >> STAT_COM_FRAME_SHIFT;
    __atomic_store_n(&h.State, LUMO_BUFFER_FILLED, __ATOMIC_RELEASE);  // written last
    return EndSingleFrame(board, STATUS_SUCCESS);
  }
  // Until a report arrives, the frame counter serves as the clock; STATUS_PENDING leaves the
  // bridge running and the run state unchanged.
  if (static_cast<LONG>(board->StreamStatus->FrameCounter) < DPCCAP_SINGLE_FRAME_TIMEOUT) return STATUS_PENDING;
  return EndSingleFrame(board, STATUS_UNSUCCESSFUL);
}
