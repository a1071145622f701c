#include "StartIO.h"

#include <cstring>

#include "Decoder.h"
#include "MAPMEM.h"
#include "ModeCap.h"
#include "ModeCapSingle.h"
#include "ModeCodec.h"
#include "ModePlay.h"
#include "ModeRender.h"
#include "Pending.h"
#include "Sync.h"
#include "WDMinit.h"
#include "audio.h"
#include "overlay.h"
#include "registry.h"
#include "vidinout.h"

namespace {

// One request as StartIO carries it out.
struct Request {
  BoardExtension* Board;
  PIRP Irp;
  ULONG Code;
  ULONG InputLength;
  ULONG OutputLength;
  PVOID Buffer;
  LumoModeParams* Params;  // the system buffer when it carries a full block, else null
  NTSTATUS Status;
  ULONG_PTR Information;
  bool Pending;            // left for the interrupt side to complete
};

bool CarriesFullBlock(ULONG inputLength, ULONG outputLength) {
  return inputLength >= LUMO_MODE_PARAMS_SIZE && outputLength >= LUMO_PARAM_RESULT_SIZE;
}

bool MergesStoredSettings(ULONG code) {
  return code == IOCTL_LUMO_SET_PARAMS || code == IOCTL_LUMO_CAPTURE_FRAME || code == IOCTL_LUMO_CAPTURE_INIT ||
         code == IOCTL_LUMO_PLAY_INIT || code == IOCTL_LUMO_STREAM_FINI || code == IOCTL_LUMO_RENDER_FRAME;
}

// Requests that end a running stream before they set up their own.
bool EndsRunningStream(ULONG code) {
  return code == IOCTL_LUMO_CAPTURE_FRAME || code == IOCTL_LUMO_CAPTURE_INIT || code == IOCTL_LUMO_COMPRESS_INIT ||
         code == IOCTL_LUMO_DECOMPRESS_INIT || code == IOCTL_LUMO_CODEC_FRAME;
}

// Requests left pending for the interrupt side that StartIO bounds and makes cancelable.
bool WaitsForTheInterruptSide(ULONG code) { return code == IOCTL_LUMO_STREAM_PAUSE || code == IOCTL_LUMO_STREAM_STOP; }

// Requests whose caller, when it holds mapped buffers, owns the stream they set up.
bool TakesStreamOwner(ULONG code) {
  return code == IOCTL_LUMO_CAPTURE_FRAME || code == IOCTL_LUMO_CAPTURE_INIT || code == IOCTL_LUMO_PLAY_INIT ||
         code == IOCTL_LUMO_RENDER_FRAME;
}

// ---------------------------------------------------------------------------------------------
// Shared with the interrupt side: read and changed under its lock only.
// ---------------------------------------------------------------------------------------------

struct StreamState {
  BoardExtension* Board;
  ULONG IrqMask;
  ULONG SyncSlot;
};

BOOLEAN Sync_ReadStreamState(PVOID context) {
  auto* state = static_cast<StreamState*>(context);
  state->IrqMask = state->Board->IrqMask;
  state->SyncSlot = state->Board->SyncSlot;
  return TRUE;
}

BOOLEAN Sync_RequestPlayPause(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  board->PlayRequestWait = STARTIO_PLAY_PAUSE_WAIT;
  board->PlayRequest = STARTIO_PLAY_PAUSE;
  return TRUE;
}

BOOLEAN Sync_RequestPlayStop(PVOID context) {
  static_cast<BoardExtension*>(context)->PlayRequest = STARTIO_PLAY_STOP;
  return TRUE;
}

BOOLEAN Sync_HoldCounting(PVOID context) {
  static_cast<BoardExtension*>(context)->CountingHeld = 1;
  return TRUE;
}

BOOLEAN Sync_ClearStreamRequests(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  board->CountingHeld = 0;
  board->CaptureStopRequest = 0;
  board->PlayRequest = STARTIO_PLAY_NONE;
  return TRUE;
}

// The render slots: every buffer the hardware holds becomes free and no slot holds one.
BOOLEAN Sync_FreeHeldBuffers(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  LumoCodeTable* table = board->CodeTable;
  if (!table) return TRUE;
  for (ULONG i = 0; i < board->VideoDma.Count && i < CODE_TABLE_MAX_BUFFERS; ++i) {
    if (!table->HardwareOwned[i]) continue;
    if (board->VideoHeaders) board->VideoHeaders[i] = LumoBufferHeader{LUMO_BUFFER_FREE, 0, 0, board->VideoHeaders[i].UserAddress};
    table->HardwareOwned[i] = 0;
  }
  for (ULONG& slot : table->SlotBuffer) slot = CODE_TABLE_NO_BUFFER;
  return TRUE;
}

// The end of a codec mode or a playback: no buffer is the hardware's any more; in
// decompression every buffer is also handed back.
BOOLEAN Sync_ReleaseCodecBuffers(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  if (board->Mode == LUMO_MODE_DECOMPRESS && board->VideoHeaders)
    for (ULONG i = 0; i < board->VideoDma.Count; ++i) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  LumoCodeTable* table = board->CodeTable;
  if (!table) return TRUE;
  for (ULONG& owned : table->HardwareOwned) owned = 0;
  for (ULONG& slot : table->SlotBuffer) slot = CODE_TABLE_NO_BUFFER;
  return TRUE;
}

// The end of a render: slots the bridge still owns stay with it, the next one to fill follows
// the last of them; finished slots give their buffers back.
BOOLEAN Sync_FinishRenderSlots(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  LumoCodeTable* table = board->CodeTable;
  if (!table) return TRUE;
  for (ULONG s = 0; s < CODE_TABLE_SLOTS; ++s) {
    if (!(table->StatCom[s] & STAT_COM_DRIVER_OWNED)) {
      board->CurrentSlot = s;
      board->NextBuffer = (s + 1) % CODE_TABLE_SLOTS;
      continue;
    }
    table->StatCom[s] = STAT_COM_UNUSED;
    const ULONG buffer = table->SlotBuffer[s];
    if (buffer == CODE_TABLE_NO_BUFFER) continue;
    if (board->VideoHeaders && buffer < board->VideoDma.Count) board->VideoHeaders[buffer].State = LUMO_BUFFER_FREE;
    if (buffer < CODE_TABLE_MAX_BUFFERS) table->HardwareOwned[buffer] = 0;
    table->SlotBuffer[s] = CODE_TABLE_NO_BUFFER;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// IOCTL_LUMO_SET_PARAMS
// ---------------------------------------------------------------------------------------------

bool Present(const LumoModeParams* params, LumoGroup group) { return LumoGroupPresent(*params, group); }

// Leaves render mode for a request that brings a new input: the slots are emptied, the
// board is idle again. The mode the overlay refusal falls back to.
ULONG LeaveRenderForInput(BoardExtension* board, LumoModeParams* params) {
  VideoInOutSelectMode(board, params, VIDINOUT_MODE_LOOP);
  SyncExecute(board, Sync_ResetDevice, board);
  board->Mode = LUMO_MODE_NONE;
  SyncExecute(board, Sync_ClearStreamRequests, board);
  board->RunState = LUMO_RUN_NONE;
  SyncExecute(board, Sync_FreeHeldBuffers, board);
  return LUMO_MODE_NONE;
}

// The video groups by mode; returns the failure bits and updates the mode to restore.
ULONG ApplyVideoGroups(BoardExtension* board, LumoModeParams* params, ULONG* restore) {
  ULONG failures = 0;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
    case LUMO_MODE_CAPTURE_FRAME: {
      const ULONG routing = (params->VideoInFlags & LUMO_VIN_FLAG_LOOP) ? VIDINOUT_MODE_LIVE : VIDINOUT_MODE_LOOP;
      if (VideoInOutSelectMode(board, params, routing) != 0) failures |= LUMO_FAILED_VIDEO_OUT;
      if (!DecoderSetColor(board, params, 0)) failures |= LUMO_FAILED_VIDEO_IN;
      return failures;
    }
    case LUMO_MODE_PLAY:
    case LUMO_MODE_RENDER: {
      const ULONG routing = params->VideoOutSelect == LUMO_VOUT_SELECT_LOOP ? VIDINOUT_MODE_LOOP : VIDINOUT_MODE_PLAY;
      if (VideoInOutSelectMode(board, params, routing) != 0) failures |= LUMO_FAILED_VIDEO_OUT;
      return failures;
    }
    default: {
      ULONG setup = 0;
      SetupHardwareCapture(board, params, &setup);
      *restore = LUMO_MODE_CAPTURE;
      return setup;
    }
  }
}

ULONG ApplyAudioGroups(BoardExtension* board, LumoModeParams* params, NTSTATUS* status) {
  ULONG failures = 0;
  if (Present(params, LumoGroup::AudioIn) && AudioCfg(board, params, nullptr) != AUDIO_OK) failures |= LUMO_FAILED_AUDIO_IN;
  if (Present(params, LumoGroup::AudioOut)) {
    board->AudioOutMute = params->AudioOutFlags & LUMO_AOUT_FLAG_MUTE;
    if (AudioCfg(board, nullptr, params) != AUDIO_OK) failures |= LUMO_FAILED_AUDIO_OUT;
  }
  // The format is taken only by the mode requests.
  if (Present(params, LumoGroup::AudioFormat)) *status = STATUS_INVALID_PARAMETER;
  return failures;
}

void ApplyParameterBlock(Request& r) {
  BoardExtension* board = r.Board;
  LumoModeParams* params = r.Params;
  if (!params) {
    r.Status = STATUS_INVALID_PARAMETER;
    return;
  }
  ULONG failures = 0;
  ULONG restore = board->Mode;
  if (board->Mode == LUMO_MODE_RENDER && Present(params, LumoGroup::VideoIn)) restore = LeaveRenderForInput(board, params);
  if (Present(params, LumoGroup::VideoIn) || Present(params, LumoGroup::VideoOut))
    failures |= ApplyVideoGroups(board, params, &restore);

  if (Present(params, LumoGroup::Overlay) && failures == 0) {
    if (!params->OverlayEnable) {
      OverlayEnable(board, FALSE, FALSE);
    } else if (OverlayConfigure(board, params) == 0) {
      OverlayEnable(board, TRUE, FALSE);
    } else if (board->SettingsAware) {
      board->Mode = restore;
      r.Status = STATUS_LUMO_OVERLAY_REFUSED;
      const LumoParamResult answer = LumoResultFor(*params, LUMO_FAILED_OVERLAY);
      std::memcpy(params, &answer, sizeof answer);
      r.Information = sizeof answer;
      return;
    }
  }
  if (board->Audio.Present && failures == 0) failures |= ApplyAudioGroups(board, params, &r.Status);
  if (failures != 0) {
    board->Mode = LUMO_MODE_NONE;
    OverlayEnable(board, FALSE, FALSE);
    r.Status = STATUS_UNSUCCESSFUL;
  }
  const LumoParamResult answer = LumoResultFor(*params, failures);
  std::memcpy(params, &answer, sizeof answer);
  r.Information = sizeof answer;
}

// ---------------------------------------------------------------------------------------------
// Start, pause and stop
// ---------------------------------------------------------------------------------------------

void StartStream(Request& r) {
  BoardExtension* board = r.Board;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
      r.Status = ModeCaptureStart(board);
      return;
    case LUMO_MODE_PLAY:
    case LUMO_MODE_RENDER: {
      ULONG keepPending = 0;
      r.Status = ModePlayStart(board, &keepPending);
      r.Pending = keepPending != 0;
      return;
    }
    default:
      r.Status = STATUS_NOT_SUPPORTED;
  }
}

StreamState ReadStreamState(BoardExtension* board) {
  StreamState state{board, 0, 0};
  SyncExecute(board, Sync_ReadStreamState, &state);
  return state;
}

// What pause and stop share: with no stream the run state just moves; a playback start still
// waiting for its first frame is busy. True when the request is answered by that.
bool AnsweredBeforeTheMode(Request& r, DWORD runState) {
  const StreamState state = ReadStreamState(r.Board);
  if (state.IrqMask == 0) {
    r.Board->RunState = runState;
    return true;
  }
  if (state.SyncSlot != SYNC_NO_SLOT) {
    r.Status = STATUS_DEVICE_BUSY;
    return true;
  }
  return false;
}

// A capture stops at its next frame; the interrupt side then sets the run state and completes.
void AskCaptureToStop(Request& r, DWORD runState) {
  r.Board->RunStateAfterStop = runState;
  SyncExecute(r.Board, Sync_SetCaptureStop, r.Board);
  r.Pending = true;
}

void PauseStream(Request& r) {
  if (AnsweredBeforeTheMode(r, LUMO_RUN_PAUSED)) return;
  BoardExtension* board = r.Board;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
      AskCaptureToStop(r, LUMO_RUN_PAUSED);
      return;
    case LUMO_MODE_PLAY:
      board->RunState = LUMO_RUN_PAUSED;
      board->RunStateAfterStop = LUMO_RUN_PAUSED;
      SyncExecute(board, Sync_MuteAudio, board);
      SyncExecute(board, Sync_SetPause, board);
      SyncExecute(board, Sync_RequestPlayPause, board);
      r.Pending = true;
      return;
    case LUMO_MODE_RENDER:
      board->RunState = LUMO_RUN_PAUSED;
      board->RunStateAfterStop = LUMO_RUN_PAUSED;
      return;
    default:
      r.Status = STATUS_NOT_SUPPORTED;
  }
}

void StopStream(Request& r) {
  if (AnsweredBeforeTheMode(r, LUMO_RUN_STOPPED)) return;
  BoardExtension* board = r.Board;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
      AskCaptureToStop(r, LUMO_RUN_STOPPED);
      return;
    case LUMO_MODE_PLAY:
      SyncExecute(board, Sync_RequestPlayStop, board);
      r.Pending = true;
      return;
    case LUMO_MODE_RENDER:
      board->RunState = LUMO_RUN_STOPPED;
      SyncExecute(board, Sync_HoldCounting, board);
      return;
    default:
      r.Status = STATUS_NOT_SUPPORTED;
  }
}

// The single frame completes from the interrupt side, with the answer length of its start.
void CaptureFrame(Request& r) {
  if (!r.Params) {
    r.Status = STATUS_INVALID_PARAMETER;
    return;
  }
  r.Status = ModeCaptureFrame(r.Board, r.Params, r.Params, &r.Information);
  if (r.Status != STATUS_SUCCESS) return;
  r.Irp->IoStatus.Information = r.Information;
  r.Pending = true;
}

// ---------------------------------------------------------------------------------------------
// Queries and settings
// ---------------------------------------------------------------------------------------------

void AnswerDriverInfo(Request& r) {
  BoardExtension* board = r.Board;
  auto* info = static_cast<LumoDriverInfo*>(r.Buffer);
  // The words the answer leaves as sent are only those the caller did send: the rest of the
  // buffer is not the caller's to read.
  if (r.InputLength < LUMO_DRIVER_INFO_SIZE)
    std::memset(static_cast<PUCHAR>(r.Buffer) + r.InputLength, 0, LUMO_DRIVER_INFO_SIZE - r.InputLength);
  const DriverGlobals* globals = GetDriverGlobals(board->DriverObject);
  info->BoardCount = globals ? globals->BoardCount : 1;
  if (info->Size != LUMO_DRIVER_INFO_SIZE) {
    r.Status = STATUS_UNSUCCESSFUL;
    return;
  }
  info->Version = LUMO_DRIVER_INFO_VERSION;
  info->BoardSlot = board->SlotIndex;
  info->OpenCount = static_cast<DWORD>(board->OpenCount);
  info->Reserved1 = 0;
  info->Reserved2 = 0;
  info->Mode = board->Mode;
  info->RunState = board->RunState;
  info->AudioState = board->Audio.State;
  r.Information = LUMO_DRIVER_INFO_SIZE;
}

// The registry is written at passive level: StartIO runs at dispatch level, so the settings
// go to the registry through a work item.
struct SettingsSave {
  PIO_WORKITEM Item;
  BoardExtension* Board;
  LumoNonDsSettings Settings;
};

void SaveSettingsAtPassiveLevel(PDEVICE_OBJECT, PVOID context) {
  auto* save = static_cast<SettingsSave*>(context);
  SaveNonDsSettings(save->Board, &save->Settings);
  IoFreeWorkItem(save->Item);
  ExFreePool(save);
}

void ApplySettings(Request& r) {
  BoardExtension* board = r.Board;
  const auto* settings = static_cast<const LumoNonDsSettings*>(r.Buffer);
  auto* save = static_cast<SettingsSave*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SettingsSave), STARTIO_POOL_TAG));
  PIO_WORKITEM item = save ? IoAllocateWorkItem(board->DeviceObject) : nullptr;
  if (!item) {
    if (save) ExFreePool(save);
    r.Status = STATUS_INSUFFICIENT_RESOURCES;
    return;
  }
  LumoModeParams copy = board->CurrentParams;
  MergeParams(board, &copy, settings);
  DecoderSetColor(board, &copy, 0);
  VideoInOutSelectMode(board, &copy, (copy.VideoInFlags & LUMO_VIN_FLAG_LOOP) ? VIDINOUT_MODE_LIVE : VIDINOUT_MODE_LOOP);
  if (board->Audio.Present) AudioCfg(board, &copy, nullptr);
  board->NonDsSettings = *settings;
  *save = SettingsSave{item, board, *settings};
  IoQueueWorkItem(item, SaveSettingsAtPassiveLevel, DelayedWorkQueue, save);
}

void CarryOut(Request& r) {
  BoardExtension* board = r.Board;
  switch (r.Code) {
    case IOCTL_LUMO_SET_PARAMS:
      ApplyParameterBlock(r);
      return;
    case IOCTL_LUMO_CAPTURE_FRAME:
      CaptureFrame(r);
      return;
    case IOCTL_LUMO_CAPTURE_INIT:
      if (!r.Params) {
        r.Status = STATUS_INVALID_PARAMETER;
        return;
      }
      r.Status = ModeCaptureInit(board, r.Params, r.Params, &r.Information);
      return;
    case IOCTL_LUMO_PLAY_INIT:
      r.Status = ModePlayInit(board, r.Params, r.Params, &r.Information);
      return;
    case IOCTL_LUMO_STREAM_START:
      StartStream(r);
      return;
    case IOCTL_LUMO_STREAM_PAUSE:
      PauseStream(r);
      return;
    case IOCTL_LUMO_STREAM_STOP:
      StopStream(r);
      return;
    case IOCTL_LUMO_STREAM_FINI:
      r.Status = StreamFiniProcedure(board, r.Params);
      return;
    case IOCTL_LUMO_GET_POSITION:
      SyncExecute(board, Sync_GetPosition, board);
      r.Information = r.Irp->IoStatus.Information;
      return;
    case IOCTL_LUMO_GET_DRIVER_INFO:
      AnswerDriverInfo(r);
      return;
    case IOCTL_LUMO_GET_PARAMS:
      std::memcpy(r.Buffer, &board->CurrentParams, LUMO_MODE_PARAMS_SIZE);
      r.Information = LUMO_MODE_PARAMS_SIZE;
      return;
    case IOCTL_LUMO_SET_SCALER:
      r.Status = DecoderSetScaler(board, static_cast<const LumoScalerParams*>(r.Buffer));
      r.Information = r.OutputLength >= LUMO_PARAM_RESULT_SIZE ? LUMO_PARAM_RESULT_SIZE : 0;
      return;
    case IOCTL_LUMO_GET_NONDS:
      std::memcpy(r.Buffer, &board->NonDsSettings, LUMO_NONDS_SETTINGS_SIZE);
      r.Information = LUMO_NONDS_SETTINGS_SIZE;
      return;
    case IOCTL_LUMO_SET_NONDS:
      ApplySettings(r);
      return;
    case IOCTL_LUMO_RESTART:
      r.Status = RestartHardware(board, r.Params);
      return;
    case IOCTL_LUMO_RENDER_FRAME:
      r.Status = ModePlayRenderFrame(board, r.Params, r.Params, &r.Information);
      return;
    case IOCTL_LUMO_COMPRESS_INIT:
    case IOCTL_LUMO_DECOMPRESS_INIT:
    case IOCTL_LUMO_CODEC_FRAME:
      r.Status = ModeCodec(board, r.Params, r.Params, r.Irp, r.Code, &r.Information);
      return;
    default:
      r.Status = STATUS_NOT_SUPPORTED;
  }
}

void CompleteAndStartNext(PDEVICE_OBJECT device, PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  IoStartNextPacket(device, TRUE);
}

}  // namespace

void StartIO(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Carried out now: not cancelable until it is left pending.
  IoSetCancelRoutine(irp, nullptr);
  const bool cancelled = irp->Cancel;
  IoReleaseCancelSpinLock(irql);
  if (cancelled) {
    CompleteAndStartNext(device, irp, STATUS_CANCELLED, 0);
    return;
  }
  auto* board = static_cast<BoardExtension*>(device->DeviceExtension);
  // Queued before a stop, sleep or removal: the registers and areas are gone.
  if (!board->Started || !board->RegisterBase) {
    CompleteAndStartNext(device, irp, STATUS_DEVICE_NOT_READY, 0);
    return;
  }

  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Request r{};
  r.Board = board;
  r.Irp = irp;
  r.Code = stack->Parameters.DeviceIoControl.IoControlCode;
  r.InputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  r.OutputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  r.Buffer = irp->AssociatedIrp.SystemBuffer;
  r.Params = CarriesFullBlock(r.InputLength, r.OutputLength) ? static_cast<LumoModeParams*>(r.Buffer) : nullptr;
  r.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (MergesStoredSettings(r.Code)) MergeParams(r.Board, r.Params, &r.Board->NonDsSettings);
  if (EndsRunningStream(r.Code) && CheckHardwareStatus(r.Board) != STATUS_SUCCESS)
    StreamFiniProcedure(r.Board, r.Params);
  if (TakesStreamOwner(r.Code) && HoldsBufferDescriptor(r.Board, stack->FileObject)) r.Board->StreamOwner = stack->FileObject;

  board->RequestFileObject = stack->FileObject;
  CarryOut(r);
  board->RequestFileObject = nullptr;
  if (r.Pending) {
    // The interrupt side completes it and starts the next request.
    if (WaitsForTheInterruptSide(r.Code)) LeaveRequestPending(r.Board, irp);
    return;
  }
  CompleteAndStartNext(device, irp, r.Status, r.Information);
}

NTSTATUS StreamFiniProcedure(BoardExtension* board, LumoModeParams* params) {
  switch (board->Mode) {
    case LUMO_MODE_PLAY: {
      // Without a block the playback hands over to render mode.
      const NTSTATUS status = ModePlayFini(board, params);
      if (status != STATUS_SUCCESS || !params) return status;
      SyncExecute(board, Sync_ReleaseCodecBuffers, board);
      return ResetHardware(board, params);
    }
    case LUMO_MODE_COMPRESS:
    case LUMO_MODE_DECOMPRESS:
      SyncExecute(board, Sync_ReleaseCodecBuffers, board);
      return ResetHardware(board, params);
    case LUMO_MODE_RENDER:
      SyncExecute(board, Sync_FinishRenderSlots, board);
      return STATUS_SUCCESS;
    case LUMO_MODE_CAPTURE:
    case LUMO_MODE_CAPTURE_FRAME:
    case LUMO_MODE_NONE: {
      const NTSTATUS status = ResetHardware(board, params);
      // The reset put the codec to sleep and cleared its set-up: a start before the next
      // set-up would run the bridge with nothing to code its fields.
      if (!params) board->RunState = LUMO_RUN_NONE;
      return status;
    }
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS RestartHardware(BoardExtension* board, LumoModeParams* params) {
  // The stream modes restart their own streams; an idle board is reset.
  PVOID runState = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(board->RunState));
  switch (board->Mode) {
    case LUMO_MODE_NONE:
      return ResetHardware(board, params);
    case LUMO_MODE_CAPTURE:
      return RestartCapture(board, params, runState);
    case LUMO_MODE_PLAY:
      return RestartPlay(board, params, runState);
    case LUMO_MODE_RENDER:
      return RestartRender(board, params, runState);
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

void MergeParams(BoardExtension* board, LumoModeParams* params, const LumoNonDsSettings* settings) {
  if (!params || !board->SettingsAware) return;
  params->VideoInFlags &= ~(LUMO_VIN_FLAG_LOOP | LUMO_VIN_FLAG_AGC);
  params->VideoOutFlags &= ~(LUMO_VOUT_FLAG_720 | LUMO_VOUT_FLAG_NO_VTX);
  params->AudioInFlags &= ~LUMO_AIN_FLAG_LOOP;
  if (settings->AutomaticGainControl) params->VideoInFlags |= LUMO_VIN_FLAG_AGC;
  if (settings->VideoLoop) params->VideoInFlags |= LUMO_VIN_FLAG_LOOP;
  if (!settings->VtxLoop) params->VideoOutFlags |= LUMO_VOUT_FLAG_NO_VTX;
  if (settings->AudioLoop) params->AudioInFlags |= LUMO_AIN_FLAG_LOOP;
  if (settings->VideoOutMode == 1) params->VideoOutFlags |= LUMO_VOUT_FLAG_720;
}
