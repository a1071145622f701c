/*
 * Keeps the bridge's slots and the codec's ring supplied during playback. A DPC run first copies
 * the frame counter into CurrentStamp, because PutBuffer judges stamps against it, then fills
 * empty slots, and only then releases the buffer that has been shown. HardwareOwned counts the
 * slots holding a buffer, while the header's State says whether user mode or the driver has it; a
 * buffer goes back when its count reaches 0. Audio follows the same pattern with one current
 * chunk, fed under SyncExecute.
 */
#include "DpcPlay.h"

#include "CodeTable.h"
#include "DpcCap.h"
#include "Sync.h"
#include "audio.h"

namespace {

constexpr ULONG kNone = DPCPLAY_NO_BUFFER;

BoardExtension* Board(PVOID context) { return static_cast<BoardExtension*>(context); }

ULONG NextSlot(ULONG slot) { return (slot + 1) % CODE_TABLE_SLOTS; }

// Missing headers give 0 buffers, and the cap keeps each index within the code table's per-buffer
// arrays.
ULONG VideoCount(const BoardExtension* board) {
  const ULONG count = board->VideoHeaders ? board->VideoDma.Count : 0;
  return count < CODE_TABLE_MAX_BUFFERS ? count : CODE_TABLE_MAX_BUFFERS;
}

// Filled by user mode and not held by the bridge.
bool Ready(const BoardExtension* board, ULONG buffer) {
  return board->VideoHeaders[buffer].State != LUMO_BUFFER_FREE && board->CodeTable->HardwareOwned[buffer] == 0;
}

// Where a stamp lies in the run; stamp 0 is shown wherever the play position is.
ULONG PositionOf(const BoardExtension* board, ULONG stamp) {
  // With a StampBase of 100, stamp 105 lies at position 5.
  return stamp == 0 ? board->CurrentStamp : stamp - board->StampBase;
}

// A buffer user mode gets back unshown.
void Drop(BoardExtension* board, ULONG buffer, ULONG count) {
  board->VideoHeaders[buffer].State = LUMO_BUFFER_FREE;
  board->NextBuffer = (buffer + 1) % count;
}

ULONG HandOut(BoardExtension* board, ULONG buffer, PULONG slotBuffer) {
  *slotBuffer = buffer;
  return static_cast<ULONG>(board->CodeTable->FragmentAddress[buffer]);
}

ULONG Show(BoardExtension* board, ULONG buffer, ULONG count, PULONG slotBuffer) {
  const ULONG after = (buffer + 1) % count;
  // NextBuffer moves on only to a buffer that is ready. Otherwise it stays on this one, and
  // PutBuffer's look at the following buffer finds the new one once it is filled.
  if (Ready(board, after)) board->NextBuffer = after;
  const ULONG stamp = board->VideoHeaders[buffer].Stamp;
  board->LastPlayedBuffer = buffer;
  // A buffer without a stamp counts as shown at the play position, so later stamps still have
  // something to be compared with.
  board->LastPlayedStamp = stamp ? stamp : board->CurrentStamp;
  board->CodeTable->HardwareOwned[buffer] = 1;
  if (board->RepeatEachBuffer == 1) board->RepeatBuffer = buffer;
  return HandOut(board, buffer, slotBuffer);
}

bool ChunkFilled(const BoardExtension* board, ULONG chunk, ULONG current) {
  // The current chunk's header still says filled while it is played, so it is left out here to
  // keep it from being taken twice.
  return chunk != current && board->AudioHeaders[chunk].State != LUMO_BUFFER_FREE;
}

// The used-up chunk goes back and the next filled one becomes current. False when none is
// filled yet (the used-up chunk stays current, empty).
bool TakeNextChunk(BoardExtension* board) {
  // Remembered because PutAudioBuffer replaces the current chunk; the old one is released only
  // once a successor exists.
  const ULONG used = board->CurrentAudioChunk;
  PUCHAR next = PutAudioBuffer(board);
  if (!next) {
    board->CurrentAudioChunk = used;
    return false;
  }
  board->AudioChunkAddress = next;
  if (used != kNone && used < board->AudioDma.Count) board->AudioHeaders[used].State = LUMO_BUFFER_FREE;
  return true;
}

// Writes what the codec's ring has room for from the current chunk, at most one step.
void FeedStep(BoardExtension* board) {
  const ULONG ring = AudioRingSize(board);
  ULONG n = board->AudioChunkFill;
  if (n > ring) n = ring;
  if (n > DPCPLAY_AUDIO_STEP) n = DPCPLAY_AUDIO_STEP;
  // Room is the distance from the write position to the codec's counter around the ring: with a
  // ring of 8192, counter 1000 and write position 7000, -6000 + 8192 leaves 2192 bytes. Equal
  // positions count as no room.
  LONG free = static_cast<LONG>(AudioGetCCounter(board) % ring) - static_cast<LONG>(board->AudioPlayPosition);
  if (free < 0) free += static_cast<LONG>(ring);
  if (static_cast<ULONG>(free) < n) n = static_cast<ULONG>(free);
  // Amounts under 8 stay as they are, otherwise the last few bytes of a chunk could never be
  // written.
  if (n >= DPCPLAY_AUDIO_ALIGN) n &= ~(DPCPLAY_AUDIO_ALIGN - 1);
  if (n == 0) return;
  // Length minus fill is what earlier steps have already written from this chunk.
  AudioSetStrFifo(board, board->AudioChunkAddress + (board->AudioChunkLength - board->AudioChunkFill), n);
  board->AudioPlayPosition = (board->AudioPlayPosition + n) % ring;
  board->AudioChunkFill -= n;
}

}  // namespace

ULONG PutBuffer(BoardExtension* board, PULONG slotBuffer, ULONG lookAhead) {
  *slotBuffer = kNone;
  const ULONG count = VideoCount(board);
  LumoCodeTable* table = board->CodeTable;
  if (count == 0 || !table) return DPCPLAY_NOTHING;

  // One field per buffer: the buffer just handed out goes to the next slot too.
  if (board->RepeatEachBuffer == 1 && board->RepeatBuffer < count) {
    const ULONG again = board->RepeatBuffer;
    board->RepeatBuffer = kNone;
    ++board->LastPlayedStamp;
    // The buffer now sits in two slots, so it takes two retirements before it goes back to user
    // mode.
    ++table->HardwareOwned[again];
    return HandOut(board, again, slotBuffer);
  }

  // Only the expected buffer and the one after it are tried; if neither is ready, nothing is
  // shown.
  ULONG i = board->NextBuffer % count;
  if (!Ready(board, i)) {
    i = (i + 1) % count;
    if (!Ready(board, i)) return DPCPLAY_NOTHING;
  }
  for (ULONG tried = 0; tried < count; ++tried) {
    board->NextBuffer = i;
    const ULONG stamp = board->VideoHeaders[i].Stamp;
    const ULONG p = PositionOf(board, stamp);
    // At play position 40 with lookAhead 1, position 43 is early unless its stamp directly follows
    // the last one. Each hold raises LastPlayedStamp, so with 40 shown last, two holds bring it to
    // 42 and stamp 43 then passes.
    if (p > board->CurrentStamp + lookAhead && stamp != board->LastPlayedStamp + 1) {
      // Early: held; the last picture stays on (shown again with one field per buffer).
      ++board->LastPlayedStamp;
      if (board->RepeatEachBuffer == 1) board->RepeatBuffer = board->LastPlayedBuffer;
      return DPCPLAY_NOTHING;
    }
    // At play position 50 with lookAhead 2, position 47 is late (49 < 50) and 48 is still in time.
    if (p + lookAhead < board->CurrentStamp) {
      // Late: a client that announced itself gets every buffer shown.
      if (board->SettingsAware) return Show(board, i, count, slotBuffer);
      Drop(board, i, count);
      // FrameGap carries the number of frames that the synchronised routine adds to DroppedFrames.
      board->FrameGap = 1;
      SyncExecute(board, Sync_SetPlayFrames, board);
    } else if (stamp != board->LastPlayedStamp || board->SyncSlot != SYNC_NO_SLOT ||
               (board->RepeatEachBuffer == 1 && board->RepeatBuffer == kNone)) {
      // A repeated stamp is also shown while the first frame is awaited, or when one field per
      // buffer is in use and no repeat is outstanding.
      return Show(board, i, count, slotBuffer);
    } else {
      Drop(board, i, count);  // the stamp just shown, again
    }
    i = (i + 1) % count;
    if (!Ready(board, i)) return DPCPLAY_NOTHING;
  }
  return DPCPLAY_NOTHING;
}

PUCHAR PutAudioBuffer(BoardExtension* board) {
  const ULONG n = board->AudioDma.Count;
  if (n == 0 || !board->AudioHeaders || !board->AudioDma.KernelAddress) return nullptr;
  const ULONG k = board->CurrentAudioChunk;
  const ULONG i = board->NextAudioChunk % n;
  const ULONG j = (i + 1) % n;
  ULONG t;
  if (ChunkFilled(board, i, k)) {
    t = i;
  } else if (ChunkFilled(board, j, k)) {
    t = j;
    board->NextAudioChunk = j;
  } else {
    // Zero fill makes the next Sync_PlayAudio look for a chunk again instead of feeding from the
    // used-up one.
    board->AudioChunkFill = board->AudioChunkLength = 0;
    return nullptr;
  }
  const ULONG after = (t + 1) % n;
  if (ChunkFilled(board, after, k)) board->NextAudioChunk = after;
  board->CurrentAudioChunk = t;
  // User mode wrote the length: never past the chunk.
  const ULONG length = board->AudioHeaders[t].Length;
  // A length of 5000 in a 4096-byte chunk gives 4096. Fill then counts down while the length
  // stays, as FeedStep needs both for its offset.
  board->AudioChunkFill = board->AudioChunkLength = length < board->AudioDma.BufferSize ? length : board->AudioDma.BufferSize;
  return static_cast<PUCHAR>(board->AudioDma.KernelAddress) + t * board->AudioDma.BufferSize;
}

ULONG DpcPlayContinous(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (!table || !board->VideoHeaders) return 1;
  ULONG s = board->CurrentSlot;
  ULONG retired = table->SlotBuffer[s];
  // When the bridge has finished the current slot, the look-ahead counts from the slot after it,
  // which is the one being shown now.
  if ((table->StatCom[s] & STAT_COM_DRIVER_OWNED) && retired != kNone)
    s = NextSlot(s);
  else
    retired = kNone;

  SyncExecute(board, Sync_GetPlayPosition, board);

  // With counting held nothing new is handed out, but a second field still owed is.
  if (board->CountingHeldAtIsr == 0 || (board->RepeatEachBuffer == 1 && board->RepeatBuffer != kNone)) {
    ULONG slot = s;
    for (ULONG lookAhead = 1; lookAhead < CODE_TABLE_SLOTS; ++lookAhead) {
      slot = NextSlot(slot);
      // The slot just finished still names its buffer at this point, so it is passed over and can
      // be refilled in the next run at the earliest.
      if (!(table->StatCom[slot] & STAT_COM_DRIVER_OWNED) || table->SlotBuffer[slot] != kNone) continue;
      ULONG buffer = kNone;
      const ULONG entry = PutBuffer(board, &buffer, lookAhead);
      if (buffer == kNone) break;
      // The index is recorded before the entry is written, because the entry gives the slot to the
      // bridge.
      table->SlotBuffer[slot] = buffer;
      table->StatCom[slot] = entry;
    }
  }

  if (retired != kNone) {
    // A buffer shown in two slots goes from 2 to 1 at the first retirement and is freed at the
    // second.
    if (retired < VideoCount(board) && table->HardwareOwned[retired] > 0 && --table->HardwareOwned[retired] == 0)
      board->VideoHeaders[retired].State = LUMO_BUFFER_FREE;
    table->SlotBuffer[board->CurrentSlot] = kNone;
    board->CurrentSlot = NextSlot(board->CurrentSlot);
  }

  if (board->Audio.Present && board->Audio.State != LUMO_AUDIO_NONE) SyncExecute(board, Sync_PlayAudio, board);
  return 1;
}

BOOLEAN Sync_GetPlayPosition(PVOID context) {
  BoardExtension* board = Board(context);
  // Without a stream status the last position stays in force.
  if (board->StreamStatus) board->CurrentStamp = board->StreamStatus->FrameCounter;
  return TRUE;
}

// The frames a playback drops count as a capture's lost ones do.
BOOLEAN Sync_SetPlayFrames(PVOID context) { return Sync_SetFrames(context); }

BOOLEAN Sync_PlayAudio(PVOID context) {
  BoardExtension* board = Board(context);
  if (!board->AudioRunning) {
    // With the codec stopped no chunk will be played, so all go back to user mode.
    if (board->AudioHeaders)
      for (ULONG i = 0; i < board->AudioDma.Count; ++i) board->AudioHeaders[i].State = LUMO_BUFFER_FREE;
    return TRUE;
  }
  if (board->CountingHeld) return TRUE;
  // At most two steps per call: if the chunk begun earlier runs out, the next one is fed at once.
  // With 1000 bytes left and room for 3000, the second step may still write 2000.
  const bool begunWithChunk = board->CurrentAudioChunk != kNone && board->AudioChunkFill != 0;
  if (!begunWithChunk && !TakeNextChunk(board)) return TRUE;
  FeedStep(board);
  if (board->AudioChunkFill != 0) return TRUE;
  if (!TakeNextChunk(board)) return TRUE;
  if (begunWithChunk) FeedStep(board);
  return TRUE;
}
