/*
 * Sets up, starts and restarts continuous capture. ModeCaptureInit configures video, then audio,
 * then the overlay, gathers failures as bits for the client's result and leaves the board ready.
 * ModeCaptureStart resets the stream state, gives the bridge its first buffers, starts audio, and
 * enables interrupts and capture once a field boundary has been seen. RestartCapture runs both
 * again after a codec fault and accounts for the time lost. The steps share their state through
 * the board extension, chiefly RunState, BufferPeriod, Audio.State and the kept CurrentParams.
 */
#include "ModeCap.h"

#include <cstring>

#include "Decoder.h"
#include "DpcCap.h"
#include "DpcIsr.h"
#include "StartIO.h"
#include "Sync.h"
#include "Vexil.h"
#include "audio.h"
#include "misc.h"
#include "overlay.h"
#include "vidinout.h"
#include "z36016.h"
#include "z36050.h"

namespace {

// Every video buffer back to user mode with nothing in it, no slot holding one.
void ClearVideoBuffers(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (board->VideoHeaders)
    for (ULONG i = 0; i < board->VideoDma.Count; ++i) {
      LumoBufferHeader& h = board->VideoHeaders[i];
      h.State = h.Length = h.Stamp = 0;
    }
  // Headers and table are checked separately: the table exists from allocation on, the headers
  // only once buffers are laid out.
  if (!table) return;
  for (ULONG& owned : table->HardwareOwned) owned = 0;
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    table->SlotBuffer[s] = CODE_TABLE_NO_BUFFER;
    table->StatCom[s] = STAT_COM_UNUSED;
  }
}

void ClearAudioChunks(BoardExtension* board) {
  if (!board->AudioHeaders) return;
  for (ULONG i = 0; i < board->AudioDma.Count; ++i) {
    LumoBufferHeader& h = board->AudioHeaders[i];
    h.State = h.Length = h.Stamp = 0;
  }
}

void SetNoAudio(BoardExtension* board) {
  board->Audio.Mode = LUMO_MODE_NONE;
  board->Audio.State = LUMO_AUDIO_NONE;
  board->AudioStateAtSetup = LUMO_AUDIO_NONE;
}

// Slots 0 and 1 share buffer 0: the bridge's first frame is overwritten by its second, and
// only that one is published. Slots 2 and 3 take buffers 1 and 2.
void FillStartSlots(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (!table) return;
  ULONG buffer = CODE_TABLE_NO_BUFFER;
  table->StatCom[0] = GetBuffer(board, &buffer);
  table->SlotBuffer[0] = buffer;
  table->StatCom[1] = table->StatCom[0];
  table->SlotBuffer[1] = buffer;
  // GetBuffer ran once for two slots, so the ownership count is set to 2 here. The test keeps the
  // no-buffer mark from being used as an index.
  if (buffer != CODE_TABLE_NO_BUFFER) table->HardwareOwned[buffer] = 2;
  for (ULONG s = 2; s < CODE_TABLE_SLOTS; ++s) {
    table->StatCom[s] = GetBuffer(board, &buffer);
    table->SlotBuffer[s] = buffer;
  }
}

}  // namespace

// For example, 166833 units are 16.6833 ms and 200000 units are 20 ms.
ULONG FieldPeriodOf(DWORD standard) {
  return LumoStandardHas480Lines(standard) ? MODECAP_FIELD_PERIOD_525 : MODECAP_FIELD_PERIOD_625;
}

// A standard not listed here counts as not 625-line, whereas FieldPeriodOf gives the 625-line
// period to whatever LumoStandardHas480Lines rejects. Consider both when adding a standard.
bool Is625Lines(DWORD standard) {
  return standard == LUMO_STD_PAL || standard == LUMO_STD_SECAM || standard == LUMO_STD_PAL_N;
}

ULONG SetupHardwareCapture(BoardExtension* board, LumoModeParams* params, PULONG failures) {
  *failures = 0;
  board->Mode = LUMO_MODE_CAPTURE;
  board->CaptureTimeout = MODECAP_TIMEOUT_OFF;

  // The standard is passed by pointer, so this call can change it; the period below is taken from
  // the block afterwards.
  if (!Vexil_SetupCapture(board, params, &params->VideoInStandard)) {
    *failures = LUMO_FAILED_COMPRESSION;
    return 0;
  }
  VideoInOutSelectMode(board, params, (params->VideoInFlags & LUMO_VIN_FLAG_LOOP) ? MODECAP_ROUTE_LIVE : MODECAP_ROUTE_LOOP);
  if (!DecoderSetColor(board, params, 0)) {
    *failures = LUMO_FAILED_VIDEO_IN;
    return 0;
  }
  if (!CoderCfg(board, params, LUMO_MODE_CAPTURE)) {
    *failures = LUMO_FAILED_COMPRESSION;
    return 0;
  }
  if (!Z016_SetupCapture(board, params)) {
    *failures = LUMO_FAILED_VIDEO_IN | LUMO_FAILED_COMPRESSION;
    return 0;
  }
  // This is the period of one field; ModeCaptureInit doubles it when a buffer holds two.
  board->BufferPeriod = FieldPeriodOf(params->VideoInStandard);
  // Reached only when every step succeeded. ModeCaptureStart programs the codec from this copy
  // after a pause or stop.
  LumoKeepGroup(board->CurrentParams, *params, LumoGroup::Compression);
  return 1;
}

ULONG SetupAudioHardwareCapture(BoardExtension* board, LumoModeParams* params, PULONG failures) {
  *failures = 0;
  board->AudioSamplesPerBuffer = 0;
  // Audio is off until the caller sees a 1, so any early return below leaves it off.
  SetNoAudio(board);
  board->AudioBlockAlign = 0;
  board->AudioOutMute = 0;
  const bool aware = board->SettingsAware;
  // For a settings-aware client a mask that does not match means the group was not requested,
  // which is no failure. Other clients skip the test.
  if (aware && params->AudioInMask != LUMO_MASK_AUDIO_IN) return 0;
  if (AudioCfg(board, params, nullptr) != AUDIO_OK) {
    *failures = LUMO_FAILED_AUDIO_IN;
    return 0;
  }
  LumoKeepGroup(board->CurrentParams, *params, LumoGroup::AudioIn);
  if (aware && params->AudioFormatMask != LUMO_MASK_AUDIO_FORMAT) return 0;

  const ULONG wanted = params->CaptureAudioChunkSize;
  const ULONG area = board->AudioDma.BufferSize;
  // An unsuitable size is not rounded but replaced by the full buffer size: 8190 is no multiple of
  // 4 and 2048 is below the minimum of 4096, so both give `area`.
  board->AudioChunkBytes = (wanted != 0 && wanted <= area && wanted % 4 == 0 && wanted >= MODECAP_MIN_AUDIO_CHUNK) ? wanted : area;
  if (AudioSetup(board, params, AUDIO_DIRECTION_CAPTURE) != AUDIO_OK) {
    *failures = LUMO_FAILED_AUDIO_IN;
    return 0;
  }
  const WAVEFORMATEX& format = params->AudioFormat;
  // The period is cut to whole milliseconds first: 48000 Hz with a period of 333666 gives 33 ms
  // and 1584 samples. BufferPeriod must therefore already be doubled for two-field buffers.
  board->AudioSamplesPerBuffer = format.nSamplesPerSec * (board->BufferPeriod / 10000) / 1000;
  // 16-bit stereo gives 16 * 2 / 8 = 4 bytes.
  board->AudioBlockAlign = static_cast<ULONG>(format.wBitsPerSample) * format.nChannels / 8;

  if (aware && params->AudioOutMask != LUMO_MASK_AUDIO_OUT) return 1;
  // The volume override goes into a copy, so the client's block stays unchanged. The outcome of
  // the output configuration is not checked and cannot fail the capture.
  LumoModeParams out = *params;
  if (!aware) out.AudioOutVolume = out.AudioOutBalance = MODECAP_FULL_VOLUME;
  AudioCfg(board, nullptr, &out);
  return 1;
}

ULONG SetupCaptureOverlay(BoardExtension* board, LumoModeParams* params) {
  if (params->OverlayEnable == 0 || params->OverlayEnable == MODECAP_OVERLAY_OFF_ALT) {
    OverlayEnable(board, FALSE, FALSE);
    return 0;
  }
  if (OverlayConfigure(board, params) == OVERLAY_DONE) {
    OverlayEnable(board, TRUE, FALSE);
    return 0;
  }
  return board->SettingsAware ? LUMO_FAILED_OVERLAY : 0;
}

NTSTATUS ModeCaptureInit(BoardExtension* board, LumoModeParams* params, LumoModeParams* result,
                         PULONG_PTR information) {
  // Mode still names the previous use of the board here; SetupHardwareCapture overwrites it, so
  // this test has to come first.
  if (board->Mode == LUMO_MODE_RENDER) SyncExecute(board, Sync_ResetDevice, board);
  ClearVideoBuffers(board);

  ULONG failures = 0;
  SetupHardwareCapture(board, params, &failures);
  board->FieldPairAtSetup = 0;
  board->CountPerFrame = 0;
  // A set-up that failed did not set the period afresh: doubling it again would be wrong.
  if (failures == 0 && (params->Fields == 0 || params->Fields == 3)) {
    // Both fields go into one buffer: 200000 becomes 400000, or 40 ms per buffer.
    board->BufferPeriod *= 2;
    board->FieldPairAtSetup = 1;
    board->CountPerFrame = 1;
  }
  if (board->StreamStatus) board->StreamStatus->BufferPeriod = board->BufferPeriod;

  // Audio waits for the video set-up because its sample count depends on the final BufferPeriod.
  if (board->Audio.Present && failures == 0) {
    ClearAudioChunks(board);
    board->CurrentAudioChunk = DPCCAP_NO_CHUNK;
    board->AudioChunkAddress = nullptr;
    ULONG audioFailures = 0;
    if (SetupAudioHardwareCapture(board, params, &audioFailures) == 1) {
      board->Audio.Mode = LUMO_MODE_CAPTURE;
      board->Audio.State = LUMO_AUDIO_CAPTURE_READY;
      board->AudioStateAtSetup = LUMO_AUDIO_CAPTURE_READY;
    }
    // A real audio failure fails the whole set-up, while a client that wanted no audio adds no
    // bits and goes on with video alone.
    failures |= audioFailures;
  }

  if (failures != 0) {
    board->RunState = LUMO_RUN_NONE;
    board->Mode = LUMO_MODE_NONE;
    SetNoAudio(board);
    LumoWriteResult(*params, result, failures, information);
    return STATUS_UNSUCCESSFUL;
  }

  // No failure bits are set by now, so the value is the overlay's alone. A refusal changes the
  // status returned, but the capture is still made ready.
  failures = SetupCaptureOverlay(board, params);
  const NTSTATUS status = failures ? STATUS_LUMO_OVERLAY_REFUSED : STATUS_SUCCESS;
  LumoWriteResult(*params, result, failures, information);
  board->CurrentStamp = MODECAP_NO_STAMP;
  board->ModeAtSetup = LUMO_MODE_CAPTURE;
  board->RunState = LUMO_RUN_READY;
  board->CountingHeld = 0;
  board->CaptureStopRequest = 0;
  board->AudioRunning = 0;
  board->RepeatEachBuffer = 0;
  board->PlayRequest = 0;
  board->DroppedFrames = 0;
  return status;
}

NTSTATUS ModeCaptureStart(BoardExtension* board) {
  ClearVideoBuffers(board);
  ClearAudioChunks(board);
  for (ULONG& id : board->FieldIds) id = LUMO_BUFFER_FIELD_1;
  board->CurrentAudioChunk = DPCCAP_NO_CHUNK;
  board->NextBuffer = board->CurrentSlot = board->IsrFieldIndex = board->DpcFieldIndex = 0;
  board->NextAudioChunk = board->AudioRingPosition = board->AudioPlayPosition = 0;
  // Must follow the resets above, so that the first two slots start again from buffer 0.
  FillStartSlots(board);

  board->DpcPending = board->CountingHeld = board->CaptureStopRequest = board->RepeatEachBuffer = 0;
  board->PlayRequest = 0;
  if (board->StreamStatus) board->StreamStatus->FrameCounter = SYNC_COUNTER_UNSET;
  board->FieldToggle = 1;
  board->CaptureTimeout = MODECAP_START_TIMEOUT;
  board->InterruptCount = 0;
  // A pause or stop reset the codec, and with it the set-up of its coding: a start after one
  // sets it up again from the compression group the capture set-up kept.
  const bool resumed = board->RunState == LUMO_RUN_PAUSED || board->RunState == LUMO_RUN_STOPPED;
  if (resumed && !CoderCfg(board, &board->CurrentParams, LUMO_MODE_CAPTURE)) return STATUS_UNSUCCESSFUL;
  // RunState is unchanged on this and the previous exit, so a retry after a pause or stop programs
  // the codec again. Audio has not been started yet.
  if (!IsCoderIdle(board)) return STATUS_DEVICE_BUSY;

  const bool audio = board->Audio.Present && board->Audio.State == LUMO_AUDIO_CAPTURE_READY;
  if (audio) {
    board->AudioChunkAddress = GetAudioBuffer(board);
    AudioStartHW(board, Is625Lines(board->VideoInCurrent.Standard));
    AudioTrigger(board, LUMO_AUDIO_CAPTURE_STARTED);
  }
  board->SyncSlot = SYNC_NO_SLOT;
  board->IrqMask = DPCISR_FIELD_IRQ;
  const DWORD fields = board->CurrentParams.Fields;
  // Waiting for the edge decides which field comes first: Fields 2 and 3 start on the rising edge,
  // other values on the falling one.
  if (!Vexil_WaitBeginField(board, (fields == 2 || fields == 3) ? VEXIL_EDGE_RISING : VEXIL_EDGE_FALLING)) {
    // No field boundary: nothing was started, no interrupt work is armed.
    board->IrqMask = 0;
    if (audio) {
      AudioStopHW(board);
      // The retry arms the audio again only from the set-up state.
      board->Audio.State = LUMO_AUDIO_CAPTURE_READY;
    }
    return STATUS_DEVICE_BUSY;
  }
  // The state says running before interrupts are enabled, so the first one already finds a running
  // board. The bridge starts capturing last.
  board->RunState = LUMO_RUN_RUNNING;
  Vexil_SetIntMask(board, DPCISR_FIELD_IRQ);
  Vexil_EnableINTA(board, TRUE);
  board->HardwareRunning = 1;
  Vexil_StartCapture(board);
  return STATUS_SUCCESS;
}

NTSTATUS RestartCapture(BoardExtension* board, LumoModeParams* params, PVOID) {
  ULONG report = 0;
  // A nonzero answer means the codec reports no fault. Then only a board that is set up but not
  // yet started needs work.
  if (Vexil_CoderReport(board, &report) != 0) {
    if (board->RunState != LUMO_RUN_READY) return STATUS_SUCCESS;
    return ModeCaptureStart(board);
  }
  const ULONG started = GetTime_ms();
  // ModeCaptureInit resets the stamp, so it is saved here and put back afterwards to let the
  // numbering continue.
  const ULONG stamp = board->CurrentStamp;
  // The interrupt side is stopped before the overlay, bridge and audio are taken down.
  SyncExecute(board, Sync_StopISR, board);
  OverlayEnable(board, FALSE, FALSE);
  Vexil_Stop(board, 0);
  if (board->AudioRunning) {
    AudioStopHW(board);
    board->AudioRunning = 0;
  }
  // The init call insists on writing a result, which this path discards.
  LumoModeParams scratch{};
  ULONG_PTR information = 0;
  const NTSTATUS init = ModeCaptureInit(board, params, &scratch, &information);
  board->CurrentStamp = stamp;
  // A set-up that failed leaves the board stopped, and the caller told.
  if (NT_ERROR(init)) return init;
  const NTSTATUS status = ModeCaptureStart(board);
  // Milliseconds become 100-ns units in 64 bits, as 32 bits would overflow after about 429
  // seconds. With a period of 333666, 500 ms gives 5000000 / 333666 = 14 lost frames.
  const ULONGLONG passed = static_cast<ULONGLONG>(ElapsedMs(started)) * 10000;
  board->FrameGap = board->BufferPeriod ? static_cast<ULONG>(passed / board->BufferPeriod) : 0;
  SyncExecute(board, Sync_SetFrames, board);
  SyncExecute(board, Sync_SetTimestamp, board);
  return status;
}
