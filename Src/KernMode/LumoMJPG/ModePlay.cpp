/*
 * Runs playback from memory to the video output: buffers that user mode has filled become entries
 * in the ring of code table slots the bridge reads, with audio chunks fed alongside. ModePlayInit
 * sets up the hardware and leaves the board ready, ModePlayStart fills slots and arms the
 * interrupt last, and ModePlayFini stops the interrupt work. Without a parameter block,
 * ModePlayFini keeps one slot on display as render mode, and ModePlayInit can later take that slot
 * over, marked by PlayAfterRender. State shared with the interrupt routine is changed through
 * SyncExecute, or directly while no interrupt work runs.
 */
#include "ModePlay.h"

#include "CodeTable.h"
#include "DpcIsr.h"
#include "DpcPlay.h"
#include "ModeCap.h"
#include "StartIO.h"
#include "Sync.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "audio.h"
#include "overlay.h"
#include "vidinout.h"
#include "z36016.h"
#include "z36050.h"

namespace {

constexpr ULONG kNone = DPCPLAY_NO_BUFFER;
constexpr ULONG kAllIrqSources = VEXIL_IRQ_GIRQ1 | VEXIL_IRQ_GIRQ0 | VEXIL_IRQ_JPEG;

ULONG NextSlot(ULONG slot) { return (slot + 1) % CODE_TABLE_SLOTS; }
// True while the slot's driver-owned bit is set, which means the bridge is done with it.
// ReleaseSlot does not change this bit.
bool Finished(const LumoCodeTable* table, ULONG slot) { return table->StatCom[slot] & STAT_COM_DRIVER_OWNED; }

// Bounds the loops that index both VideoHeaders and HardwareOwned: 0 without headers, and capped
// at CODE_TABLE_MAX_BUFFERS even if more buffers were allocated.
ULONG VideoCount(const BoardExtension* board) {
  const ULONG count = board->VideoHeaders ? board->VideoDma.Count : 0;
  return count < CODE_TABLE_MAX_BUFFERS ? count : CODE_TABLE_MAX_BUFFERS;
}

void SetFrameCounter(BoardExtension* board, DWORD value) {
  if (board->StreamStatus) board->StreamStatus->FrameCounter = value;
}

// AudioStateAtSetup is cleared too, because RearmFromRender copies it back into Audio.State and
// would otherwise bring the audio back.
void SetNoAudio(BoardExtension* board) {
  board->Audio.Mode = LUMO_MODE_NONE;
  board->Audio.State = LUMO_AUDIO_NONE;
  board->AudioStateAtSetup = LUMO_AUDIO_NONE;
}

// A slot's buffer back to user mode, the slot empty.
void ReleaseSlot(BoardExtension* board, ULONG slot) {
  LumoCodeTable* table = board->CodeTable;
  const ULONG buffer = table->SlotBuffer[slot];
  table->SlotBuffer[slot] = kNone;
  // An empty slot or a number out of range has no header to release; the slot itself is already
  // emptied above.
  if (buffer >= VideoCount(board)) return;
  board->VideoHeaders[buffer].State = LUMO_BUFFER_FREE;
  table->HardwareOwned[buffer] = 0;
}

// Every video buffer back to user mode, none held, no slot holding one.
void ReleaseVideoBuffers(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  for (ULONG i = 0; i < VideoCount(board); ++i) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  // The headers are freed even when there is no code table; the hold counts and slots exist only
  // with one.
  if (!table) return;
  for (ULONG& owned : table->HardwareOwned) owned = 0;
  for (ULONG& slot : table->SlotBuffer) slot = kNone;
}

// Buffers the bridge does not hold go back to user mode.
void ReleaseUnheldVideoBuffers(BoardExtension* board) {
  const LumoCodeTable* table = board->CodeTable;
  for (ULONG i = 0; i < VideoCount(board); ++i)
    if (!table || table->HardwareOwned[i] == 0) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
}

// Besides freeing the headers, this forgets the chunk being copied, so nothing goes on reading
// from a chunk user mode may refill.
void ReleaseAudioChunks(BoardExtension* board) {
  if (board->AudioHeaders)
    for (ULONG i = 0; i < board->AudioDma.Count; ++i) board->AudioHeaders[i].State = LUMO_BUFFER_FREE;
  board->CurrentAudioChunk = kNone;
  board->AudioChunkAddress = nullptr;
}

// Unlike ReleaseAudioChunks, this also wipes lengths and stamps, so a new setup does not inherit
// them from the run before.
void ClearAudioChunks(BoardExtension* board) {
  if (!board->AudioHeaders) return;
  for (ULONG i = 0; i < board->AudioDma.Count; ++i) {
    LumoBufferHeader& h = board->AudioHeaders[i];
    h.State = h.Length = h.Stamp = 0;
  }
}

// SwitchToRender accepts at most one such slot, the one that stays on display.
ULONG UnfinishedSlots(const LumoCodeTable* table) {
  ULONG n = 0;
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s)
    if (!Finished(table, s)) ++n;
  return n;
}

// The caller must pass an index below VideoCount; neither the index nor the header array is
// checked here.
bool Filled(const BoardExtension* board, ULONG buffer) { return board->VideoHeaders[buffer].State != LUMO_BUFFER_FREE; }

// The first buffer from 0 user mode has filled, or kNone.
ULONG FirstFilled(const BoardExtension* board) {
  for (ULONG i = 0; i < VideoCount(board); ++i)
    if (Filled(board, i)) return i;
  return kNone;
}

// SyncExecute hands its callback a single pointer, so this carries the board in and the value read
// under the lock back out.
struct HeldRead {
  BoardExtension* Board;
  ULONG Held;
};

BOOLEAN Sync_ReadCountingHeld(PVOID context) {
  auto* read = static_cast<HeldRead*>(context);
  read->Held = read->Board->CountingHeld;
  return TRUE;
}

bool CountingHeld(BoardExtension* board) {
  HeldRead read{board, 0};
  SyncExecute(board, Sync_ReadCountingHeld, &read);
  return read.Held != 0;
}

// The interrupt work of a playback starts (or goes on): the lock orders everything set up
// before it ahead of the first interrupt that sees it.
BOOLEAN Sync_ArmInterrupt(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  board->IrqMask = DPCISR_FIELD_IRQ;
  Vexil_EnableINTA(board, TRUE);
  return TRUE;
}

// A resume: the counter does not run back behind what was shown; the pause stopped the codec,
// so the trigger at the field boundary starts it again.
BOOLEAN Sync_RequestPlayResume(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  LumoStreamStatus* status = board->StreamStatus;
  const DWORD shown = board->LastPlayedStamp - board->StampBase;
  // With StampBase 100 and LastPlayedStamp 120, shown is 20: a counter at 18 moves up to 20, while
  // one at 25 stays. An unset counter is left for the first synchronised frame.
  if (status && status->FrameCounter != SYNC_COUNTER_UNSET && shown >= status->FrameCounter) status->FrameCounter = shown;
  if (board->Audio.State == LUMO_AUDIO_RUNNING) board->Audio.Started = 1;
  // The wait and the request are set under the same lock, so the interrupt routine cannot see the
  // request with an old wait count.
  board->PlayRequestWait = STARTIO_PLAY_PAUSE_WAIT;
  board->PlayRequest = STARTIO_PLAY_RESUME;
  return TRUE;
}

// The first bytes of the first chunk go into the codec's ring before it runs; without a chunk,
// or when the codec refuses them, the run goes on without audio.
void PrimeAudio(BoardExtension* board) {
  board->AudioChunkAddress = PutAudioBuffer(board);
  if (!board->AudioChunkAddress) {
    board->Audio.State = LUMO_AUDIO_NONE;
    AudioMuteAnalogOut(board, TRUE);
    return;
  }
  const ULONG ring = AudioRingSize(board);
  // Takes no more than the ring holds. With a ring of 8192 bytes and a chunk of 10000, n is 8192,
  // 1808 bytes remain in AudioChunkFill and the play position wraps to 0; a chunk of 3000 leaves 0
  // bytes and position 3000.
  const ULONG n = board->AudioChunkFill < ring ? board->AudioChunkFill : ring;
  if (AudioSetStrFifo(board, board->AudioChunkAddress, n) != 0) {
    board->Audio.State = LUMO_AUDIO_NONE;
    return;
  }
  board->AudioChunkFill -= n;
  board->AudioPlayPosition = n % ring;
}

bool AudioReady(const BoardExtension* board) {
  return board->Audio.Present && board->Audio.State == LUMO_AUDIO_PLAY_READY;
}

// Looking at chunk 0 is enough, since both audio starts set NextAudioChunk to 0 and begin there.
bool FirstAudioChunkFilled(const BoardExtension* board) {
  return board->AudioHeaders && board->AudioDma.Count && board->AudioHeaders[0].State != LUMO_BUFFER_FREE;
}

BOOLEAN Is625LineOutput(const BoardExtension* board) { return Is625Lines(board->VideoOutCurrent.Standard) ? TRUE : FALSE; }

// ---------------------------------------------------------------------------------------------
// ModePlayInit's cases
// ---------------------------------------------------------------------------------------------

// Render mode without a block: the playback takes over the slot the bridge is showing.
NTSTATUS RearmFromRender(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (!table) return STATUS_UNSUCCESSFUL;
  // Buffers still held by the bridge keep their state here; the loop below releases those in
  // finished slots.
  ReleaseUnheldVideoBuffers(board);
  ReleaseAudioChunks(board);
  ULONG finished = 0;
  ULONG shown = kNone;
  // Looks for the unfinished slot that is followed by a finished one. With four slots and just
  // slot 2 unfinished, finished becomes 3, shown 2 and CurrentSlot 3. Releasing slots on the way
  // does not disturb the test, as StatCom stays as it was.
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    if (Finished(table, s)) {
      ++finished;
      ReleaseSlot(board, s);
    } else if (Finished(table, NextSlot(s))) {
      shown = s;
    }
  }
  // With all slots finished there is no picture to take over, so the re-arm fails. With more than
  // one unfinished the bridge has not settled on a single slot yet, and the caller is told it is
  // busy.
  if (finished == CODE_TABLE_SLOTS) return STATUS_UNSUCCESSFUL;
  if (finished < CODE_TABLE_SLOTS - 1 || shown == kNone) return STATUS_DEVICE_BUSY;
  // StartAfterRender begins its search one past this buffer.
  board->NextBuffer = table->SlotBuffer[shown];
  board->PlayAfterRender = 1;
  board->CurrentSlot = NextSlot(shown);
  board->Mode = board->ModeAtSetup = LUMO_MODE_PLAY;
  board->RunState = LUMO_RUN_READY;
  // The run before may have dropped its audio, so the state comes from the setup and not from
  // where that run ended.
  board->Audio.State = board->AudioStateAtSetup;
  if (board->Audio.State == LUMO_AUDIO_PLAY_READY) {
    board->Audio.Mode = LUMO_MODE_PLAY;
    board->AudioRunning = 0;
  }
  return STATUS_SUCCESS;
}

void LeaveRender(BoardExtension* board, LumoModeParams* params) {
  VideoInOutSelectMode(board, params, VIDINOUT_MODE_LOOP);
  // The device is reset before the slots give up their buffers, because user mode may refill a
  // buffer as soon as it is free.
  SyncExecute(board, Sync_ResetDevice, board);
  if (board->AudioRunning) AudioStopHW(board);
  if (!board->CodeTable) return;
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) ReleaseSlot(board, s);
}

void ResetForPlay(BoardExtension* board) {
  // A full hardware reset is done only when the status check fails.
  if (CheckHardwareStatus(board) != STATUS_SUCCESS) ResetHardware(board, nullptr);
  ReleaseVideoBuffers(board);
  board->CurrentAudioChunk = kNone;
}

// ---------------------------------------------------------------------------------------------
// ModePlayStart's cases
// ---------------------------------------------------------------------------------------------

// The audio start of a re-armed playback: the interrupt routine starts the transfer when the
// first frame is synchronised.
void StartAudioAfterRender(BoardExtension* board) {
  if (!AudioReady(board)) return;
  if (!FirstAudioChunkFilled(board)) {
    board->Audio.State = LUMO_AUDIO_NONE;
    return;
  }
  board->CurrentAudioChunk = kNone;
  board->NextAudioChunk = 0;
  board->AudioRingPosition = board->AudioPlayPosition = 0;
  AudioSetReg(board, AUDIO_REG_COMMAND, MODEPLAY_AUDIO_PULSE_ON);
  AudioSetReg(board, AUDIO_REG_COMMAND, MODEPLAY_AUDIO_PULSE_OFF);
  AudioStartHW(board, Is625LineOutput(board));
  // The transfer has not begun yet, so this stays 0, whereas StartAudioFresh sets it to 1.
  board->AudioRunning = 0;
  PrimeAudio(board);
  // PrimeAudio may have given up the audio, so the state is tested again before the output is
  // unmuted. AudioOutMute holds a masked flag bit, and the explicit TRUE or FALSE keeps a high bit
  // from being lost in a one-byte BOOLEAN.
  if (board->Audio.State == LUMO_AUDIO_PLAY_READY) AudioMuteAnalogOut(board, board->AudioOutMute ? TRUE : FALSE);
}

// The bridge still shows the render slot before CurrentSlot; the first buffer goes into the
// next two slots and the interrupt routine starts counting once the render slot is done.
NTSTATUS StartAfterRender(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  const ULONG count = VideoCount(board);
  if (!table || count == 0) return STATUS_NO_MORE_ENTRIES;
  // Goes on after the buffer on display, wrapping round: with 4 buffers and NextBuffer 3, buffer 0
  // is tried first. If it is not filled, the lowest filled one is taken.
  ULONG candidate = (board->NextBuffer + 1) % count;
  if (!Filled(board, candidate)) candidate = FirstFilled(board);
  if (candidate == kNone) return STATUS_NO_MORE_ENTRIES;
  // A buffer the bridge still holds must not be queued a second time, even if user mode has marked
  // it filled.
  if (table->HardwareOwned[candidate] != 0) return STATUS_UNSUCCESSFUL;

  board->NextBuffer = candidate;
  board->CurrentStamp = 0;
  SetFrameCounter(board, SYNC_COUNTER_UNSET);
  board->FieldToggle = 1;
  board->StampBase = board->LastPlayedStamp = board->VideoHeaders[candidate].Stamp;
  StartAudioAfterRender(board);

  board->SyncSlot = 0;  // every buffer in time for the fill
  ULONG buffer = kNone;
  const ULONG entry = PutBuffer(board, &buffer, 1);
  if (buffer == kNone) {
    // PlayAfterRender stays set, so another start request comes back to this path.
    board->SyncSlot = SYNC_NO_SLOT;
    return STATUS_UNSUCCESSFUL;
  }
  table->SlotBuffer[board->CurrentSlot] = buffer;
  table->StatCom[board->CurrentSlot] = entry;
  // If the render slot was 2 of four, the buffer goes into slots 3 and 0, and CurrentSlot and
  // later SyncSlot end up at 0.
  board->CurrentSlot = NextSlot(board->CurrentSlot);
  table->SlotBuffer[board->CurrentSlot] = buffer;
  table->StatCom[board->CurrentSlot] = entry;
  // The same buffer sits in two slots, so the second slot's hold is counted as well.
  ++table->HardwareOwned[buffer];

  // No interrupt work runs yet (IrqMask 0), so the shared fields are set as they are; arming
  // it comes last.
  board->CurrentStamp = SYNC_COUNTER_UNSET;
  board->SyncSlot = board->CurrentSlot;
  board->InterruptCount = board->DpcPending = board->CountingHeld = board->CaptureStopRequest = 0;
  board->PlayRequest = board->RepeatEachBuffer = board->PlayAfterRender = 0;
  board->RunState = LUMO_RUN_RUNNING;
  // Interrupts left over from render mode are cleared before the mask opens, or a stale one would
  // pass for the first field of the playback.
  Vexil_ClrIRQ(board, kAllIrqSources);
  Vexil_SetIntMask(board, DPCISR_FIELD_IRQ);
  SyncExecute(board, Sync_ArmInterrupt, board);
  return STATUS_SUCCESS;
}

NTSTATUS ResumeOrRestart(BoardExtension* board, PULONG keepPending) {
  // Reached while counting is held. Unless the run is stopped, the resume is handed to the
  // interrupt routine and the request stays pending; a stopped run just has its pause cleared and
  // completes at once.
  if (board->RunState != LUMO_RUN_STOPPED) {
    board->RunState = LUMO_RUN_RUNNING;
    SyncExecute(board, Sync_RequestPlayResume, board);
    *keepPending = 1;
    return STATUS_SUCCESS;
  }
  board->RunState = LUMO_RUN_PAUSED;
  SyncExecute(board, Sync_ClearPause, board);
  if (board->FieldPair) Vexil_SwitchInterlace(board, TRUE);
  return STATUS_SUCCESS;
}

void StartAudioFresh(BoardExtension* board) {
  if (!AudioReady(board)) return;
  if (!FirstAudioChunkFilled(board)) {
    board->Audio.State = LUMO_AUDIO_NONE;
    AudioMuteAnalogOut(board, TRUE);
    return;
  }
  board->CurrentAudioChunk = kNone;
  board->NextAudioChunk = 0;
  AudioStartHW(board, Is625LineOutput(board));
  PrimeAudio(board);
  // Set even if PrimeAudio dropped the audio, because AudioStartHW has run and the later
  // AudioStopHW calls depend on this flag.
  board->AudioRunning = 1;
}

NTSTATUS StartFresh(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  // A missing code table is treated like having no filled buffer.
  const ULONG first = table ? FirstFilled(board) : kNone;
  if (first == kNone) return STATUS_NO_MORE_ENTRIES;
  // Hold counts from an earlier run go before the fill below, which builds them anew.
  for (ULONG& owned : table->HardwareOwned) owned = 0;

  board->NextBuffer = first;
  board->CurrentSlot = 0;
  board->LastPlayedBuffer = 0;
  // Stamps count from the first buffer: with a base of 500, a buffer stamped 502 is due at
  // position 2.
  board->StampBase = board->VideoHeaders[first].Stamp;
  board->RepeatEachBuffer = board->FieldPair ? 0 : 1;
  board->RepeatBuffer = kNone;
  board->SyncSlot = 0;  // every buffer in time for the fill
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    // The play position stays at the first frame for the fill: slot s shows what is due s
    // slots on, and the first buffer is due now.
    board->CurrentStamp = 0;
    // Stays kNone if PutBuffer supplies no buffer, so the slot is then recorded as empty.
    ULONG buffer = kNone;
    table->StatCom[s] = PutBuffer(board, &buffer, s);
    table->SlotBuffer[s] = buffer;
  }
  board->AudioRingPosition = board->AudioPlayPosition = 0;
  board->RunState = LUMO_RUN_RUNNING;
  StartAudioFresh(board);

  VideoInOutSelectMode(board, &board->CurrentParams, VIDINOUT_MODE_PLAY);
  // No interrupt work runs yet (IrqMask 0), so the shared fields are set as they are; arming
  // it comes last.
  board->CurrentStamp = SYNC_COUNTER_UNSET;
  SetFrameCounter(board, SYNC_COUNTER_UNSET);
  board->SyncSlot = SYNC_NO_SLOT;
  board->FieldToggle = 1;
  board->InterruptCount = board->DpcPending = board->CountingHeld = board->CaptureStopRequest = 0;
  board->PlayRequest = 0;
  board->HardwareRunning = 1;
  Vexil_SetIntMask(board, DPCISR_FIELD_IRQ);
  SyncExecute(board, Sync_ArmInterrupt, board);
  // The bridge starts after the interrupt is armed, so its first field is not missed. The audio
  // trigger comes last, and only if priming left the audio ready.
  Vexil_StartPlay(board);
  if (board->Audio.State == LUMO_AUDIO_PLAY_READY) SyncExecute(board, Sync_StartPlayAudio, board);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// ModePlayFini's switch to render mode
// ---------------------------------------------------------------------------------------------

void WaitTwoFrames(BoardExtension* board) {
  // If the field signal changes once per field, this takes between one and a half and two and a
  // half frames, depending on where in a frame it begins.
  for (int frame = 0; frame < 2; ++frame) {
    Vexil_WaitBeginField(board, VEXIL_EDGE_FALLING);
    Vexil_WaitBeginField(board, VEXIL_EDGE_RISING);
  }
}

NTSTATUS SwitchToRender(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  WaitTwoFrames(board);
  // The wait above lets queued slots run out first. Nothing has been released at this point, so
  // the playback can simply go on.
  if (!table || UnfinishedSlots(table) > 1) {
    // The bridge still has frames queued: the interrupt work goes on and the caller retries
    // (SyncSlot is none since the stop).
    SyncExecute(board, Sync_ArmInterrupt, board);
    return STATUS_DEVICE_BUSY;
  }
  if (board->AudioRunning) {
    AudioStopHW(board);
    AudioMuteAnalogOut(board, TRUE);
  }
  // The slot still unfinished keeps its entry and buffer number, which RearmFromRender needs
  // later; the others are emptied. If none is unfinished, CurrentSlot keeps its old value.
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    if (!Finished(table, s)) {
      board->CurrentSlot = s;
      continue;
    }
    table->StatCom[s] = STAT_COM_UNUSED;
    table->SlotBuffer[s] = kNone;
  }
  for (ULONG i = 0; i < VideoCount(board); ++i) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  for (ULONG& owned : table->HardwareOwned) owned = 0;
  ReleaseAudioChunks(board);
  board->Mode = LUMO_MODE_RENDER;
  board->RunState = LUMO_RUN_RENDERING;
  board->DpcPending = board->CountingHeld = board->CaptureStopRequest = board->RepeatEachBuffer = 0;
  board->PlayRequest = 0;
  // The run may have changed the field pairing, so the value from setup is restored.
  board->FieldPair = board->FieldPairAtSetup;
  board->NextBuffer = board->LastPlayedBuffer = 0;
  return STATUS_SUCCESS;
}

}  // namespace

ULONG SetupHardwarePlay(BoardExtension* board, LumoModeParams* params, ULONG mode, PULONG failures) {
  *failures = 0;
  // For a field period P, the stream status reports 2P, a whole frame. The board's own period is P
  // for single fields and becomes 2P when Fields is 0 or 3, where a buffer holds a pair.
  board->BufferPeriod = FieldPeriodOf(params->VideoOutStandard);
  if (board->StreamStatus) board->StreamStatus->BufferPeriod = 2 * board->BufferPeriod;
  board->FieldPair = 0;
  board->CountPerFrame = 1;
  if (params->Fields == 0 || params->Fields == 3) {
    board->FieldPair = 1;
    board->BufferPeriod *= 2;
  }
  board->FieldPairAtSetup = board->FieldPair;

  // Render shows single fields.
  const DWORD fields = params->Fields;
  // Changed only for the setup calls: 0 and 1 become 1, other values become 2. The caller's value
  // is put back below.
  if (mode == LUMO_MODE_RENDER) params->Fields = fields <= 1 ? 1 : 2;
  // The steps sit in a lambda so that a failure at any of them still reaches the line restoring
  // params->Fields. Mode stays at play after a failure, and ModePlayInit resets it.
  const ULONG done = [&] {
    board->Mode = LUMO_MODE_PLAY;
    if (!Vexil_SetupPlay(board, params, &params->VideoOutStandard)) {
      *failures = LUMO_FAILED_VIDEO_OUT | LUMO_FAILED_COMPRESSION;
      return 0u;
    }
    VideoInOutSelectMode(board, params, VIDINOUT_MODE_LOOP);
    if (!CoderCfg(board, params, LUMO_MODE_PLAY)) {
      *failures = LUMO_FAILED_COMPRESSION;
      return 0u;
    }
    if (!Z016_SetupPlay(board, params)) {
      *failures = LUMO_FAILED_VIDEO_OUT | LUMO_FAILED_COMPRESSION;
      return 0u;
    }
    return 1u;
  }();
  params->Fields = fields;
  if (done) LumoKeepGroup(board->CurrentParams, *params, LumoGroup::Compression);
  return done;
}

// Returns 1 only when an audio stream is ready. A return of 0 with no failure bits means the
// playback runs without audio, which is not an error.
ULONG SetupAudioHardwarePlay(BoardExtension* board, LumoModeParams* params, PULONG failures) {
  *failures = 0;
  board->AudioSamplesPerBuffer = 0;
  // Audio starts out as none, so each early return below leaves the board in a consistent silent
  // state.
  SetNoAudio(board);
  board->AudioBlockAlign = 0;
  board->AudioRunning = 0;
  AudioAnalogLoopthrough(board, FALSE, FALSE);
  if (params->AudioOutMask != LUMO_MASK_AUDIO_OUT) {
    AudioMuteAnalogOut(board, TRUE);
    return 0;
  }
  board->AudioOutMute = params->AudioOutFlags & LUMO_AOUT_FLAG_MUTE;
  if (AudioCfg(board, nullptr, params) != AUDIO_OK) {
    *failures = LUMO_FAILED_AUDIO_OUT;
    return 0;
  }
  LumoKeepGroup(board->CurrentParams, *params, LumoGroup::AudioOut);
  // Without a format the output settings are still kept, but no stream is prepared.
  if (params->AudioFormatMask != LUMO_MASK_AUDIO_FORMAT) return 0;
  if (AudioSetup(board, params, AUDIO_DIRECTION_PLAY) != AUDIO_OK) {
    *failures = LUMO_FAILED_AUDIO_OUT;
    return 0;
  }
  board->Audio.State = board->AudioStateAtSetup = LUMO_AUDIO_PLAY_READY;
  return 1;
}

NTSTATUS SetupPlayOverlay(BoardExtension* board, const LumoModeParams* params, ULONG* failures) {
  if (params->OverlayEnable == 0) {
    OverlayEnable(board, FALSE, FALSE);
    return STATUS_SUCCESS;
  }
  if (OverlayConfigure(board, params) == OVERLAY_DONE) {
    OverlayEnable(board, TRUE, FALSE);
    return STATUS_SUCCESS;
  }
  // Callers that are not SettingsAware get success without the overlay. The others get the failure
  // bit and a status of their own.
  if (!board->SettingsAware) return STATUS_SUCCESS;
  *failures |= LUMO_FAILED_OVERLAY;
  return STATUS_LUMO_OVERLAY_REFUSED;
}

NTSTATUS ModePlayInit(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PULONG_PTR information) {
  *information = 0;
  SetFrameCounter(board, SYNC_COUNTER_UNSET);
  if (board->Mode == LUMO_MODE_RENDER) {
    // No parameter block means re-arming, which is possible from render mode alone; in other modes
    // it is refused.
    if (!params) return RearmFromRender(board);
    LeaveRender(board, params);
  } else {
    if (!params) return STATUS_UNSUCCESSFUL;
    ResetForPlay(board);
  }
  // A re-arm that never started is void once the board is set up anew.
  board->PlayAfterRender = 0;

  ULONG failures = 0;
  SetupHardwarePlay(board, params, LUMO_MODE_PLAY, &failures);
  // Audio is attempted only once the video setup has succeeded.
  if (board->Audio.Present && failures == 0) {
    ClearAudioChunks(board);
    ULONG audioFailures = 0;
    if (SetupAudioHardwarePlay(board, params, &audioFailures) == 1) board->Audio.Mode = LUMO_MODE_PLAY;
    failures |= audioFailures;
  }
  // Video or audio failure undoes the setup, but the result is still written so the caller can see
  // which groups failed.
  if (failures != 0) {
    ReleaseVideoBuffers(board);
    board->RunState = LUMO_RUN_NONE;
    board->Mode = LUMO_MODE_NONE;
    SetNoAudio(board);
    LumoWriteResult(*params, result, failures, information);
    return STATUS_UNSUCCESSFUL;
  }

  // A refused overlay does not undo the playback: the board still becomes ready and the refusal is
  // returned at the end.
  const NTSTATUS status = SetupPlayOverlay(board, params, &failures);
  LumoWriteResult(*params, result, failures, information);
  board->CurrentStamp = SYNC_COUNTER_UNSET;
  board->ModeAtSetup = LUMO_MODE_PLAY;
  board->RunState = LUMO_RUN_READY;
  board->AudioRunning = board->CountingHeld = board->CaptureStopRequest = board->RepeatEachBuffer = 0;
  board->PlayRequest = board->DroppedFrames = 0;
  return status;
}

NTSTATUS ModePlayStart(BoardExtension* board, PULONG keepPending) {
  *keepPending = 0;
  if (!board->CodeTable || !board->VideoHeaders) return STATUS_NO_MORE_ENTRIES;
  // The re-arm is tested before the held counter, because it relies on the slot still on display
  // and must not end up in a fresh fill.
  if (board->PlayAfterRender == 1) return StartAfterRender(board);
  if (CountingHeld(board)) return ResumeOrRestart(board, keepPending);
  return StartFresh(board);
}

NTSTATUS ModePlayFini(BoardExtension* board, LumoModeParams* params) {
  board->PlayAfterRender = 0;
  SyncExecute(board, Sync_StopISR, board);
  // A deferred call still pending may be using the buffers, so nothing is released and the caller
  // has to try again.
  if (board->DpcPendingAtStop) return STATUS_DEVICE_BUSY;
  if (!params) return SwitchToRender(board);
  ReleaseVideoBuffers(board);
  ReleaseAudioChunks(board);
  return STATUS_SUCCESS;
}

// Restarts nothing itself: it succeeds when Vexil_CoderReport returns non-zero and ignores the
// status value it fills in.
NTSTATUS RestartPlay(BoardExtension* board, LumoModeParams*, PVOID) {
  ULONG status = 0;
  return Vexil_CoderReport(board, &status) != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Run through SyncExecute so that the trigger cannot interleave with the interrupt routine's own
// audio work.
BOOLEAN Sync_StartPlayAudio(PVOID context) {
  AudioTrigger(static_cast<BoardExtension*>(context), LUMO_AUDIO_RUNNING);
  return TRUE;
}
