/*
 * Takes each request from the driver's entry points to its end: completed here, passed to a
 * handler, or marked pending and queued. Device control holds the remove lock, checks that the
 * board is started, answers the mapping, flag and register codes directly and puts the others
 * through CheckQueued, whose Outcome decides between queue, immediate success and refusal. Those
 * checks judge Mode, RunState and HardwareRunning as they stand at dispatch time, before the
 * request has waited in the queue. OpenCount ties create and close together: the first open resets
 * the session state, the last close stops the hardware and releases the buffer descriptors.
 */
#include "Dispatch.h"

#include <atomic>

#include "InitHW.h"
#include "Kernel/IoRemoveLock.h"
#include "Kernel/Se.h"
#include "LumoIoctl.h"
#include "MAPMEM.h"
#include "MapIoctl.h"
#include "Pending.h"
#include "Sync.h"
#include "registry.h"

namespace {

BoardExtension* BoardOf(PDEVICE_OBJECT device) { return static_cast<BoardExtension*>(device->DeviceExtension); }

// The status is returned from the parameter and not read back from the IRP, which may no longer
// exist once IoCompleteRequest has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Completes a request with the information its handler left in it; the handler runs first.
NTSTATUS CompleteAsHandled(PIRP irp, NTSTATUS status) { return Complete(irp, status, irp->IoStatus.Information); }

// Hands the request to the command machine.
NTSTATUS Queue(PDEVICE_OBJECT device, PIRP irp) {
  // The mark has to come before IoStartPacket, since the packet may be started and even completed
  // before that call returns. After it the IRP must not be touched, and a marked IRP obliges the
  // routine to return STATUS_PENDING.
  IoMarkIrpPending(irp);
  IoStartPacket(device, irp, nullptr, CancelRequest);
  return STATUS_PENDING;
}

// ---------------------------------------------------------------------------------------------
// Create and close
// ---------------------------------------------------------------------------------------------

BOOLEAN Sync_FirstOpen(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  board->CountingHeld = 0;
  board->CaptureStopRequest = 0;
  board->RepeatEachBuffer = 0;
  return TRUE;
}

// Runs when OpenCount leaves 0. It resets only the driver's record of mode, run state and audio
// and gives no order to the hardware; the three fields shared with the interrupt side are cleared
// through SyncExecute.
void FirstOpen(BoardExtension* board) {
  SyncExecute(board, Sync_FirstOpen, board);
  board->Audio.Started = 0;
  board->HardwareRunning = 0;
  board->Mode = LUMO_MODE_NONE;
  board->RunState = LUMO_RUN_NONE;
  board->Audio.Mode = LUMO_MODE_NONE;
  board->Audio.State = LUMO_AUDIO_NONE;
  board->StreamOwner = nullptr;
}

// The rights of the opener go with the handle: a request later may come from another thread.
void RecordRights(PIRP irp, PFILE_OBJECT file) {
  if (!file) return;
  // The load-driver privilege serves as the test for an administrator. For a kernel-mode requestor
  // the check always succeeds, so such a handle gets the mark too.
  const bool admin = SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), irp->RequestorMode);
  file->FsContext2 = reinterpret_cast<PVOID>(admin ? DISPATCH_HANDLE_ADMIN : 0);
}

// Kernel requestors pass without a mark. A user-mode request needs a file object that RecordRights
// marked at create, so one without a file object is refused.
bool MayUseDiagnostics(PIRP irp, PFILE_OBJECT file) {
  if (irp->RequestorMode == KernelMode) return true;
  return file && reinterpret_cast<ULONG_PTR>(file->FsContext2) == DISPATCH_HANDLE_ADMIN;
}

// The parameters a reset at close or cleanup returns the board to: the video loop-through off.
LumoModeParams ClosingParams(const BoardExtension* board) {
  // Works on a copy, so CurrentParams keeps the loop flag the client chose.
  LumoModeParams copy = board->CurrentParams;
  copy.VideoInFlags &= ~LUMO_VIN_FLAG_LOOP;
  return copy;
}

NTSTATUS Create(BoardExtension* board, PIRP irp, PIO_STACK_LOCATION stack) {
  board->CurrentFileObject = stack->FileObject;
  RecordRights(irp, stack->FileObject);
  // fetch_add returns the count before the increment, so 0 means this is the first handle and two
  // opens at once cannot both see it.
  if (std::atomic_ref<LONG>(board->OpenCount).fetch_add(1) == 0) FirstOpen(board);
  board->SettingsAware = 0;
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS Close(BoardExtension* board, PIRP irp) {
  const LumoModeParams& current = board->CurrentParams;
  // The mode at set-up decides which standard is stored: play and render keep the output standard,
  // any other mode the input standard. This happens at every close, not just the last.
  const bool outputMode = board->ModeAtSetup == LUMO_MODE_PLAY || board->ModeAtSetup == LUMO_MODE_RENDER;
  WriteTVStandardToRegistry(board, outputMode ? current.VideoOutStandard : current.VideoInStandard, board->SlotIndex);
  LumoModeParams copy = ClosingParams(board);
  std::atomic_ref<LONG> opens(board->OpenCount);
  // fetch_sub returns the old count: 1 gives left 0, the last close, while 0 gives left -1, and
  // the count is then put back to 0 so that the next open counts as a first one again.
  const LONG left = opens.fetch_sub(1) - 1;
  if (left == 0) {
    if (board->HardwareRunning) ResetHardware(board, &copy);
    ReleaseAllBufferDescriptors(board);
  } else if (left < 0) {
    opens.store(0);
  }
  return Complete(irp, STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Device control
// ---------------------------------------------------------------------------------------------

// One request under validation.
struct Check {
  BoardExtension* Board;
  ULONG In;
  ULONG Out;
  PVOID Buffer;
  // Taken once from HardwareRunning when the request arrives, so all checks of one request see the
  // same value.
  bool Running;
  // A bare cast: the fields may be read only after FullBlock has confirmed the input length.
  const LumoModeParams* Block() const { return static_cast<const LumoModeParams*>(Buffer); }
  bool FullBlock() const { return In >= LUMO_MODE_PARAMS_SIZE && Out >= LUMO_PARAM_RESULT_SIZE; }
  // Compares for equality, so a mask with extra bits fails as well. The audio masks are not looked
  // at. A caller that does not care about a group passes the block's own mask for it, which then
  // matches itself.
  bool Masks(DWORD overlay, DWORD videoIn, DWORD videoOut, DWORD compression) const {
    const LumoModeParams* p = Block();
    return p->OverlayMask == overlay && p->VideoInMask == videoIn && p->VideoOutMask == videoOut &&
           p->CompressionMask == compression;
  }
  bool CodecMode() const { return Board->Mode == LUMO_MODE_COMPRESS || Board->Mode == LUMO_MODE_DECOMPRESS; }
  bool RunStateIs(DWORD a, DWORD b) const { return Board->RunState == a || Board->RunState == b; }
};

// The answer of the validation: queue the request, answer it now, or refuse it.
enum class Verdict { Queue, Done, Refuse };
struct Outcome {
  Verdict What;
  // Read only for Refuse; a queued request returns STATUS_PENDING from Queue and a done one
  // STATUS_SUCCESS.
  NTSTATUS Status;
};
constexpr Outcome kQueue{Verdict::Queue, STATUS_PENDING};
constexpr Outcome kDone{Verdict::Done, STATUS_SUCCESS};
constexpr Outcome Refuse(NTSTATUS status) { return {Verdict::Refuse, status}; }

// With the hardware stopped, any full block without the audio-format group is queued. With it
// running, one of four conditions must hold. For example, a running capture accepts a block with
// only video-in set (videoOnly) or only audio-in set (noVideo), but answers busy when both are
// set. An audio-format group passes only while the hardware runs and the run state is ready or
// stopped.
Outcome CheckSetParams(const Check& c) {
  if (!c.FullBlock()) return Refuse(STATUS_INVALID_PARAMETER);
  const LumoModeParams* p = c.Block();
  if (!c.Running) return p->AudioFormatMask == 0 ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
  const bool idleRun = c.RunStateIs(LUMO_RUN_READY, LUMO_RUN_STOPPED);
  const bool render = c.Board->Mode == LUMO_MODE_RENDER && p->AudioFormatMask == 0;
  const bool noVideo = p->VideoInMask == 0 && p->VideoOutMask == 0 && p->AudioFormatMask == 0;
  const bool videoOnly = p->AudioInMask == 0 && p->AudioOutMask == 0 && p->CompressionMask == 0 && p->AudioFormatMask == 0;
  return idleRun || render || noVideo || videoOnly ? kQueue : Refuse(STATUS_DEVICE_BUSY);
}

Outcome CheckCaptureInit(const Check& c) {
  if (!c.FullBlock()) return Refuse(STATUS_INVALID_PARAMETER);
  const LumoModeParams* p = c.Block();
  if (p->OverlayMask != LUMO_MASK_OVERLAY || p->VideoInMask != LUMO_MASK_VIDEO_IN || p->CompressionMask != LUMO_MASK_COMPRESSION)
    return Refuse(STATUS_INVALID_PARAMETER);
  // Without a stream already running outside render mode, at least one client must have the
  // buffers mapped.
  const bool streams = c.Running && c.Board->Mode != LUMO_MODE_RENDER;
  return streams || c.Board->MappedClients > 0 ? kQueue : Refuse(STATUS_INSUFFICIENT_RESOURCES);
}

// In render mode a request without a full block is queued unchecked, so what runs it cannot count
// on a parameter block. A full block has its masks compared in every mode, and render mode then
// also lifts the need for a mapped client.
Outcome CheckPlayInit(const Check& c) {
  const bool render = c.Board->Mode == LUMO_MODE_RENDER;
  if (!c.FullBlock()) return render ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
  const LumoModeParams* p = c.Block();
  if (p->OverlayMask != LUMO_MASK_OVERLAY || p->VideoOutMask != LUMO_MASK_VIDEO_OUT || p->CompressionMask != LUMO_MASK_COMPRESSION)
    return Refuse(STATUS_INVALID_PARAMETER);
  const bool streams = c.Running && !render;
  return streams || c.Board->MappedClients > 0 || render ? kQueue : Refuse(STATUS_INSUFFICIENT_RESOURCES);
}

Outcome CheckStreamStart(const Check& c) {
  const DWORD run = c.Board->RunState;
  if (run != LUMO_RUN_READY && run != LUMO_RUN_PAUSED && run != LUMO_RUN_STOPPED && run != LUMO_RUN_RENDERING)
    return Refuse(STATUS_INSUFFICIENT_RESOURCES);
  // The codec modes have no stream to start, so the request succeeds without reaching the command
  // machine, but only after the run state has passed the test above.
  return c.CodecMode() ? kDone : kQueue;
}

Outcome CheckStreamPause(const Check& c) {
  if (!c.Running || !c.RunStateIs(LUMO_RUN_RUNNING, LUMO_RUN_RENDERING)) return Refuse(STATUS_INSUFFICIENT_RESOURCES);
  return c.CodecMode() ? kDone : kQueue;
}

Outcome CheckStreamStop(const Check& c) {
  // Unlike start and pause, stop answers the codec modes before looking at the run state, so there
  // it succeeds in any state.
  if (c.CodecMode()) return kDone;
  return c.RunStateIs(LUMO_RUN_RUNNING, LUMO_RUN_PAUSED) ? kQueue : Refuse(STATUS_INSUFFICIENT_RESOURCES);
}

// Accepts two forms. A full block must name exactly the overlay and video-in groups, with no
// video-out or audio, and needs an idle run state. Without a full block the current mode decides:
// play, render and the codec modes are queued in any run state, capture only when ready or
// stopped, and other modes are invalid.
Outcome CheckStreamFini(const Check& c) {
  const DWORD mode = c.Board->Mode;
  const bool idleRun = c.RunStateIs(LUMO_RUN_READY, LUMO_RUN_STOPPED);
  if (c.FullBlock()) {
    const LumoModeParams* p = c.Block();
    // The block's own CompressionMask is passed back, so compression may be set or not.
    if (!c.Masks(LUMO_MASK_OVERLAY, LUMO_MASK_VIDEO_IN, 0, p->CompressionMask) || p->AudioInMask != 0 ||
        p->AudioOutMask != 0 || p->AudioFormatMask != 0)
      return Refuse(STATUS_INVALID_PARAMETER);
    return idleRun ? kQueue : Refuse(STATUS_INSUFFICIENT_RESOURCES);
  }
  if (mode == LUMO_MODE_PLAY || mode == LUMO_MODE_COMPRESS || mode == LUMO_MODE_DECOMPRESS || mode == LUMO_MODE_RENDER)
    return kQueue;
  if (mode == LUMO_MODE_CAPTURE) return idleRun ? kQueue : Refuse(STATUS_INSUFFICIENT_RESOURCES);
  return Refuse(STATUS_INVALID_PARAMETER);
}

// Before a refused render request, the buffers the hardware does not hold are handed back.
void FreeIdleRenderBuffers(BoardExtension* board) {
  if (!board->VideoHeaders || !board->CodeTable) return;
  // Bounded by the layout's count and by the table's size, because HardwareOwned has only
  // CODE_TABLE_MAX_BUFFERS entries. A nonzero entry means the bridge may still be using the
  // buffer, so its state stays.
  for (ULONG i = 0; i < board->VideoDma.Count && i < CODE_TABLE_MAX_BUFFERS; ++i)
    if (!board->CodeTable->HardwareOwned[i]) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
}

// Two forms are valid: a full block with the play groups, where video-in is left open, or a wholly
// empty request, which needs render mode. Anything between, such as a short block, keeps the
// invalid-parameter answer set at the start. Every refusal also frees the idle buffers.
Outcome CheckRenderFrame(const Check& c, PIRP irp) {
  Outcome o = Refuse(STATUS_INVALID_PARAMETER);
  if (c.FullBlock()) {
    if (c.Masks(LUMO_MASK_OVERLAY, c.Block()->VideoInMask, LUMO_MASK_VIDEO_OUT, LUMO_MASK_COMPRESSION)) o = kQueue;
  } else if (c.In == 0 && c.Out == 0 && !irp->AssociatedIrp.SystemBuffer) {
    o = c.Board->Mode == LUMO_MODE_RENDER ? kQueue : Refuse(STATUS_INSUFFICIENT_RESOURCES);
  }
  if (o.What == Verdict::Refuse) FreeIdleRenderBuffers(c.Board);
  return o;
}

Outcome CheckCodecInit(const Check& c) {
  if (!c.FullBlock() || c.Block()->CompressionMask != LUMO_MASK_COMPRESSION) return Refuse(STATUS_INVALID_PARAMETER);
  return c.Running ? Refuse(STATUS_DEVICE_BUSY) : kQueue;
}

// The frame arrives as an MDL, not in the system buffer. The mode and run state are tested before
// Running, so busy is returned only to a client whose codec mode is properly set up.
Outcome CheckCodecFrame(const Check& c, PIRP irp) {
  if (!irp->MdlAddress) return Refuse(STATUS_INVALID_PARAMETER);
  if (!c.RunStateIs(LUMO_RUN_READY, LUMO_RUN_STOPPED) || !c.CodecMode()) return Refuse(STATUS_INSUFFICIENT_RESOURCES);
  return c.Running ? Refuse(STATUS_DEVICE_BUSY) : kQueue;
}

bool CarriesStoredVersion(const Check& c) {
  // The length test must stay first: it keeps Version from being read out of a buffer that is too
  // short or absent.
  return c.In >= LUMO_NONDS_SETTINGS_SIZE && static_cast<const LumoNonDsSettings*>(c.Buffer)->Version == c.Board->NonDsSettings.Version;
}

Outcome CheckQueued(const Check& c, ULONG code, PIRP irp) {
  BoardExtension* board = c.Board;
  switch (code) {
    case IOCTL_LUMO_SET_PARAMS: return CheckSetParams(c);
    // Even a code that is never carried out tells a wrong size apart from a missing function.
    case DISPATCH_CODE_UNSUPPORTED: return Refuse(c.FullBlock() ? STATUS_NOT_SUPPORTED : STATUS_INVALID_PARAMETER);
    case IOCTL_LUMO_CAPTURE_FRAME: return c.FullBlock() ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
    case IOCTL_LUMO_CAPTURE_INIT: return CheckCaptureInit(c);
    case IOCTL_LUMO_PLAY_INIT: return CheckPlayInit(c);
    case IOCTL_LUMO_STREAM_START: return CheckStreamStart(c);
    case IOCTL_LUMO_STREAM_PAUSE: return CheckStreamPause(c);
    case IOCTL_LUMO_STREAM_STOP: return CheckStreamStop(c);
    case IOCTL_LUMO_STREAM_FINI: return CheckStreamFini(c);
    case IOCTL_LUMO_GET_POSITION: return c.Out >= LUMO_POSITION_INFO_SIZE ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
    case IOCTL_LUMO_RENDER_FRAME: return CheckRenderFrame(c, irp);
    case IOCTL_LUMO_COMPRESS_INIT:
    case IOCTL_LUMO_DECOMPRESS_INIT: return CheckCodecInit(c);
    case IOCTL_LUMO_CODEC_FRAME: return CheckCodecFrame(c, irp);
    case IOCTL_LUMO_GET_DRIVER_INFO:
      if (c.Out < LUMO_DRIVER_INFO_SIZE) return Refuse(STATUS_INVALID_PARAMETER);
      // Set at validation, before the queued request runs. From then on Publish in DpcCap.cpp
      // writes field ids instead of plain LUMO_BUFFER_FILLED as the buffer state.
      board->SettingsAware = 1;
      return kQueue;
    case IOCTL_LUMO_GET_PARAMS: return c.Out >= LUMO_MODE_PARAMS_SIZE ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
    case IOCTL_LUMO_SET_SCALER: {
      // The scaler can change only between capture set-up and the start of the stream, and the
      // input size must match exactly.
      const bool idle = board->Mode == LUMO_MODE_CAPTURE && board->RunState == LUMO_RUN_READY && !c.Running;
      return c.In == LUMO_SCALER_PARAMS_SIZE && idle ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
    }
    case IOCTL_LUMO_GET_NONDS:
      // Even this read needs input: the caller sends a settings block carrying the stored version,
      // so a client built for another layout is refused.
      return c.Out >= LUMO_NONDS_SETTINGS_SIZE && CarriesStoredVersion(c) ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
    case IOCTL_LUMO_SET_NONDS:
      if (!CarriesStoredVersion(c)) return Refuse(STATUS_INVALID_PARAMETER);
      return c.Running ? Refuse(STATUS_DEVICE_BUSY) : kQueue;
    case IOCTL_LUMO_RESTART: return c.FullBlock() ? kQueue : Refuse(STATUS_INVALID_PARAMETER);
    default: return Refuse(STATUS_NOT_SUPPORTED);
  }
}

bool IsCodecCode(ULONG code) {
  return code == IOCTL_LUMO_COMPRESS_INIT || code == IOCTL_LUMO_DECOMPRESS_INIT || code == IOCTL_LUMO_CODEC_FRAME;
}

bool IsHwControlCode(ULONG code) {
  return code == IOCTL_LUMO_MODIFY_BRIDGE_REG || code == IOCTL_LUMO_READ_GUEST || code == IOCTL_LUMO_WRITE_GUEST ||
         code == IOCTL_LUMO_READ_I2C || code == IOCTL_LUMO_WRITE_I2C || code == IOCTL_LUMO_GET_PCI_SETTINGS ||
         code == IOCTL_LUMO_SET_PCI_SETTINGS;
}

}  // namespace

NTSTATUS DispatchOpenClose(PDEVICE_OBJECT device, PIRP irp) {
  BoardExtension* board = BoardOf(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: return Create(board, irp, stack);
    case IRP_MJ_CLOSE: return Close(board, irp);
    default: return Complete(irp, STATUS_NOT_SUPPORTED);
  }
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  BoardExtension* board = BoardOf(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // The file object's address may serve the next open: nothing of this handle stays behind.
  if (file && file == board->StreamOwner) {
    LumoModeParams copy = ClosingParams(board);
    // The hardware is reset while the handle's mappings still exist; they are released only
    // afterwards. StreamOwner is cleared even if nothing was running.
    if (board->HardwareRunning) ResetHardware(board, &copy);
    board->StreamOwner = nullptr;
  }
  if (file) ReleaseHandleMappings(board, file);
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) return Complete(irp, STATUS_NOT_SUPPORTED);
  BoardExtension* board = BoardOf(device);
  // Removal waits until the routine has handed the request on; a queued request that outlives
  // the board's start is refused by the command machine.
  PIO_REMOVE_LOCK lock = board->RemoveLock;
  // The pointer was copied once above, so acquire and release use the same lock. A board without
  // one goes on unguarded.
  if (lock) {
    const NTSTATUS held = IoAcquireRemoveLockEx(lock, irp, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK));
    // A failed acquire means removal has begun. Nothing is held then, so this path leaves without
    // a release.
    if (!NT_SUCCESS(held)) return Complete(irp, held);
  }
  // A handle may outlive the board's start (stop with handles open, sleep, surprise removal):
  // its registers and areas are gone then.
  const NTSTATUS status = !board->Started || board->Disabled ? Complete(irp, STATUS_DEVICE_NOT_READY)
                                                             : TarnDeviceControl(device, irp, stack);
  // The IRP may already be completed here; its address serves only as the tag that must match the
  // acquire and is not followed.
  if (lock) IoReleaseRemoveLockEx(lock, irp, sizeof(IO_REMOVE_LOCK));
  return status;
}

NTSTATUS TarnDeviceControl(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack) {
  BoardExtension* board = BoardOf(device);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  Check c{board, stack->Parameters.DeviceIoControl.InputBufferLength, stack->Parameters.DeviceIoControl.OutputBufferLength,
          irp->AssociatedIrp.SystemBuffer, board->HardwareRunning != 0};
  // Cleared first because CompleteAsHandled passes on whatever is in this field: a handler that
  // fails early then reports 0 bytes.
  irp->IoStatus.Information = 0;
  board->CurrentFileObject = stack->FileObject;

  // Tested ahead of the size and state checks, so on these boards a codec request gets the same
  // answer whatever it carries.
  if (IsCodecCode(code) && LumoIsRimble(board->BoardFlags)) return Complete(irp, STATUS_NOT_SUPPORTED);
  if (IsHwControlCode(code)) {
    // Bridge registers (the DMA bases among them), the guest bus, I2C and the PCI settings.
    if (!MayUseDiagnostics(irp, stack->FileObject)) return Complete(irp, STATUS_ACCESS_DENIED);
    return ModeHwControl(board, irp, stack);
  }
  switch (code) {
    case DISPATCH_CODE_REFUSED_1:
    case DISPATCH_CODE_REFUSED_2:
      return Complete(irp, STATUS_INVALID_PARAMETER);
    case IOCTL_LUMO_MAP_BUFFERS:
      if (c.In < DISPATCH_MAP_BUFFERS_IN || c.Out < DISPATCH_MAP_BUFFERS_OUT) return Complete(irp, STATUS_INVALID_PARAMETER);
      return CompleteAsHandled(irp, IoctlMapBuffers(board, irp));
    case IOCTL_LUMO_UNMAP_BUFFERS:
      return CompleteAsHandled(irp, IoctlUnmapBuffers(board, irp));
    case IOCTL_LUMO_GET_BOARD_FLAGS:
      if (c.Out < DISPATCH_BOARD_FLAGS_OUT) return Complete(irp, STATUS_INVALID_PARAMETER);
      *static_cast<PULONG>(c.Buffer) = board->BoardFlags;
      return Complete(irp, STATUS_SUCCESS, DISPATCH_BOARD_FLAGS_OUT);
    case IOCTL_LUMO_MAP_OVERLAY:
      // Size 0 means the overlay area was not allocated, so there is nothing to map.
      if (c.Out < DISPATCH_OVERLAY_MAP_SIZE || board->OverlayDma.Size == 0) return Complete(irp, STATUS_INVALID_PARAMETER);
      return CompleteAsHandled(irp, IoctlMapOverlay(board, irp));
    case IOCTL_LUMO_UNMAP_MEMORY:
      if (c.In < DISPATCH_OVERLAY_MAP_SIZE) return Complete(irp, STATUS_INVALID_PARAMETER);
      return CompleteAsHandled(irp, IoctlUnmapMemory(board, irp));
    default:
      break;
  }
  const Outcome o = CheckQueued(c, code, irp);
  switch (o.What) {
    case Verdict::Queue: return Queue(device, irp);
    case Verdict::Done: return Complete(irp, STATUS_SUCCESS);
    case Verdict::Refuse: return Complete(irp, o.Status);
  }
  return Complete(irp, STATUS_NOT_SUPPORTED);
}

NTSTATUS DispatchShutdown(PDEVICE_OBJECT device, PIRP irp) {
  // A device object without an extension has no hardware to shut down, but its request is still
  // completed with success.
  if (BoardExtension* board = BoardOf(device)) DeinitHardware(board, TRUE);
  return Complete(irp, STATUS_SUCCESS);
}
