/*
 * Carries a board through its Plug and Play life, from start to removal, with PnpState in the slot
 * as the record of where it stands. The dispatcher finds the slot, takes the remove lock and hands
 * the request to one handler, which either completes it or sends it down the stack. Start builds
 * up in a fixed order (resources, mappings, chips, interrupt, names), and a failure undoes what
 * was built. Stop, surprise removal and removal share CallStopDevice for the teardown. The power
 * code uses the same teardown and the same idle test.
 */
#include "WDMpnp.h"

#include <atomic>
#include <cstring>

#include "DpcIsr.h"
#include "InitHW.h"
#include "LumoIoctl.h"
#include "LumoMsg.h"
#include "OsKind.h"
#include "Pending.h"
#include "Sync.h"
#include "WDMfunc.h"
#include "WDMhelpers.h"
#include "errlog.h"

namespace {

// Ends the request here, so the handler must not touch it or pass it down afterwards. The status
// is returned from the argument because the request may be gone once it is completed.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED halts the completion, so the waiting handler owns the
// request again and has to complete it itself.
NTSTATUS PnpCompletionRoutine(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Gives the request away without a completion routine: the lower driver sees this driver's own
// stack location, and the request must not be touched after the call. A status the lower drivers
// should see has to be set before.
NTSTATUS PnpPassDown(BoardExtension* board, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(board->LowerDeviceObject, irp);
}

bool HasAudio(const BoardExtension* board) { return (board->BoardFlags & LUMO_BOARD_AUDIO) != 0; }

// Takes the board's names away: interface off and forgotten, DOS-device link deleted.
void RemoveNames(BoardExtension* board, ULONG slot) {
  if (HasAudio(board)) SymbolicLink(board, slot, FALSE);
  DeregisterInterface(board);
}

// Each step runs only if the one before succeeded, and nothing is undone here; the caller answers
// a failure with RemoveNames.
NTSTATUS PublishNames(BoardExtension* board, ULONG slot) {
  NTSTATUS status = STATUS_SUCCESS;
  if (HasAudio(board)) status = SymbolicLink(board, slot, TRUE);
  if (NT_SUCCESS(status)) status = RegisterInterface(board);
  if (NT_SUCCESS(status)) status = EnableInterface(board, TRUE);
  return status;
}

NTSTATUS PnpStartDevice(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  // The bus driver has to start the device first, because its registers cannot be relied on before
  // that. A failure below ends the start with nothing to undo.
  NTSTATUS status = PnpForwardAndWait(board, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  status = GetDeviceResources(&slot->Device, stack->Parameters.StartDevice.AllocatedResourcesTranslated);
  if (!NT_SUCCESS(status)) {
    LogError(board->DriverObject, LUMO_MSG_RESOURCE);
    return Complete(irp, status);
  }
  // The mapping and interrupt code work from the board alone, so it gets its own copy of the
  // slot's resources first.
  board->Resources = slot->Device.Resources;
  status = MapAllDevices(board);
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  status = PnpStartupHardware(board, slot->SlotIndex);
  if (!NT_SUCCESS(status)) {
    UnMapAllDevices(board);
    return Complete(irp, status);
  }
  PnpPostInit(board);
  status = PublishNames(board, slot->SlotIndex);
  // The undo runs backwards through the start: names, interrupt, chips, mappings. The interrupt
  // goes before the chips so that its routine cannot run while they are being shut down.
  if (!NT_SUCCESS(status)) {
    RemoveNames(board, slot->SlotIndex);
    PnpUndoPostInit(board);
    DeinitHardware(board, TRUE);
    UnMapAllDevices(board);
    return Complete(irp, status);
  }
  // Set last, so a start that fails on the way never leaves the board marked as started.
  board->Started = 1;
  slot->Device.PnpState = WDM_PNP_STARTED;
  return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS PnpQueryRemoveDevice(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  if (board->Started) {
    // Outside the NT family, any open reference to the device object refuses the removal, even
    // when the board is idle.
    if (!IsNtFamily(board->OsKind) && board->DeviceObject->ReferenceCount != 0)
      return Complete(irp, STATUS_DEVICE_BUSY);
    if (!DeviceOkayToRemove(board)) return Complete(irp, STATUS_UNSUCCESSFUL);
  }
  // The former state is kept because a board may be asked to go before it was started; a cancel
  // must then return it to not started.
  slot->Device.PnpStateBeforeQuery = slot->Device.PnpState;
  slot->Device.PnpState = WDM_PNP_REMOVE_PENDING;
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PnpPassDown(board, irp);
}

NTSTATUS PnpCancelRemoveDevice(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  // A cancel can arrive without a query this driver agreed to, for instance when it refused the
  // query itself. There is then no state to restore.
  if (slot->Device.PnpState != WDM_PNP_REMOVE_PENDING) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PnpPassDown(board, irp);
  }
  // The lower drivers must be back in service before this one resumes, so the state changes only
  // after they have succeeded.
  const NTSTATUS status = PnpForwardAndWait(board, irp);
  if (NT_SUCCESS(status)) slot->Device.PnpState = slot->Device.PnpStateBeforeQuery;
  return Complete(irp, status);
}

NTSTATUS PnpStopDevice(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  // The names go first so that no new opens arrive through them while the board is being torn
  // down.
  RemoveNames(board, slot->SlotIndex);
  CallStopDevice(board);
  slot->Device.PnpState = WDM_PNP_NOT_STARTED;
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PnpPassDown(board, irp);
}

NTSTATUS PnpQueryStopDevice(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  if (board->Started && !DeviceOkayToStop(board)) return Complete(irp, STATUS_UNSUCCESSFUL);
  // A board that is asleep has Started at 0 and keeps its PnpState, so a later cancel finds
  // nothing pending and simply passes on.
  if (board->Started) {
    slot->Device.PnpStateBeforeQuery = slot->Device.PnpState;
    slot->Device.PnpState = WDM_PNP_STOP_PENDING;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PnpPassDown(board, irp);
}

NTSTATUS PnpCancelStopDevice(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  if (slot->Device.PnpState != WDM_PNP_STOP_PENDING) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PnpPassDown(board, irp);
  }
  const NTSTATUS status = PnpForwardAndWait(board, irp);
  if (NT_SUCCESS(status)) slot->Device.PnpState = WDM_PNP_STARTED;
  return Complete(irp, status);
}

NTSTATUS PnpQueryCapabilities(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  PDEVICE_CAPABILITIES capabilities = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
  if (!capabilities || capabilities->Version == 0) return PnpPassDown(board, irp);
  // The bus driver fills the structure in, so changes made before it has answered could be
  // overwritten.
  const NTSTATUS status = PnpForwardAndWait(board, irp);
  if (NT_SUCCESS(status)) {
    // With this bit clear, Windows treats an unannounced removal as one to warn the user about.
    // The slot's copy is taken afterwards and holds the changed value.
    capabilities->SurpriseRemovalOK = 0;
    std::memcpy(&slot->Device.Capabilities, capabilities, sizeof(DEVICE_CAPABILITIES));
  }
  return Complete(irp, status, irp->IoStatus.Information);
}

// A copy of `count` characters from `text` in pool the requester frees, terminated.
PWSTR PoolText(PCWSTR text, ULONG count) {
  auto* copy = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (count + 1) * sizeof(WCHAR), WDM_TEXT_TAG));
  if (!copy) return nullptr;
  std::memcpy(copy, text, count * sizeof(WCHAR));
  copy[count] = 0;
  return copy;
}

NTSTATUS PnpQueryDeviceText(BoardExtension* board, PIRP irp) {
  const DEVICE_TEXT_TYPE type = IoGetCurrentIrpStackLocation(irp)->Parameters.QueryDeviceText.DeviceTextType;
  if (type == DeviceTextDescription) {
    ULONG count = 0;
    while (WDM_DEVICE_DESCRIPTION[count]) ++count;
    PWSTR text = PoolText(WDM_DEVICE_DESCRIPTION, count);
    if (!text) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text));
  }
  if (type == DeviceTextLocationInformation) {
    const UNICODE_STRING& name = board->InterfaceName;
    // A missing name counts as length 0 and is refused. Lengths of 24 to 122 bytes pass: the first
    // test demands 12 characters, which also keeps the subtraction of 22 from wrapping, and the
    // second allows 100 bytes beyond those 22. A name of 80 bytes is 40 characters, so 28 are
    // returned.
    const ULONG length = name.Buffer ? name.Length : 0;
    // The requester frees the answer: it gets its own copy, never the board's name.
    if (length < WDM_LOCATION_SKIP * sizeof(WCHAR) || length - WDM_LOCATION_OVERHEAD > WDM_LOCATION_MAX)
      return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    PWSTR text = PoolText(name.Buffer + WDM_LOCATION_SKIP, length / sizeof(WCHAR) - WDM_LOCATION_SKIP);
    if (!text) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text));
  }
  return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

NTSTATUS PnpQueryPnpDeviceState(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  // Reading and clearing the mask is one atomic step, so a change flagged by other code is
  // reported once and not lost in between.
  const ULONG mask = static_cast<ULONG>(std::atomic_ref<LONG>(slot->Device.DeviceStateMask).exchange(0));
  if (mask) {
    // Only bits under the mask are replaced. With Information 5, mask 6 and state bits 2, bit 0
    // survives and the answer is 3.
    irp->IoStatus.Information = (irp->IoStatus.Information & ~mask) | (slot->Device.DeviceStateBits & mask);
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  return PnpPassDown(board, irp);
}

NTSTATUS PnpSurpriseRemoval(BoardExtension* board, BoardSlot* slot, PIRP irp) {
  slot->Device.PnpState = WDM_PNP_SURPRISE_REMOVED;
  // The interface is only disabled here; its name and the link stay until the removal request,
  // which takes them away through RemoveNames.
  EnableInterface(board, FALSE);
  CallStopDevice(board);
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PnpPassDown(board, irp);
}

// Removal: the lock of this request is released here and the extension goes with the device.
NTSTATUS PnpRemoveDevice(BoardExtension* board, BoardSlot* slot, DriverGlobals* globals, PIRP irp) {
  if (slot->Device.PnpState != WDM_PNP_REMOVED) {
    RemoveNames(board, slot->SlotIndex);
    CallStopDevice(board);
  }
  PIO_REMOVE_LOCK lock = board->RemoveLock;
  // Waits until every other holder has let go of the lock. After this no request is using the
  // board, so the lock and the slot can be given up.
  IoReleaseRemoveLockAndWaitEx(lock, irp, sizeof(IO_REMOVE_LOCK));
  ExFreePool(lock);
  board->RemoveLock = nullptr;
  slot->Device.PnpState = WDM_PNP_REMOVED;
  slot->Device.DeviceObject = nullptr;
  slot->Board = nullptr;
  slot->InUse = WDM_SLOT_FREE;
  // The count answers how many boards the driver serves now.
  if (globals->BoardCount) --globals->BoardCount;
  irp->IoStatus.Status = STATUS_SUCCESS;
  // Kept in a local because the detach below needs it after the request has gone down. The lower
  // device must stay attached until then, and the own device object goes last since the board
  // lives in its extension.
  PDEVICE_OBJECT lower = board->LowerDeviceObject;
  const NTSTATUS status = PnpPassDown(board, irp);
  IoDetachDevice(lower);
  IoDeleteDevice(board->DeviceObject);
  return status;
}

}  // namespace

// The event lives on this stack frame, so the function may not return before the completion
// routine has run. On return the caller owns the request and must complete it.
NTSTATUS PnpForwardAndWait(BoardExtension* board, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, PnpCompletionRoutine, &done, TRUE, TRUE, TRUE);
  if (IoCallDriver(board->LowerDeviceObject, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // Read from the request, because IoCallDriver may have answered STATUS_PENDING, which is not the
  // final result.
  return irp->IoStatus.Status;
}

NTSTATUS PnpStartupHardware(BoardExtension* board, ULONG slot) {
  ULONG event = 0;
  const NTSTATUS status = InitializeHardware(board, nullptr, slot, &event);
  if (event) LogError(board->DriverObject, event);
  return status;
}

void PnpPostInit(BoardExtension* board) {
  // The DPC is registered before the interrupt is connected, since an interrupt may arrive as soon
  // as the connection stands.
  IoInitializeDpcRequest(board->DeviceObject, DpcForIsr);
  const KIRQL level = static_cast<KIRQL>(board->InterruptLevel);
  const NTSTATUS status =
      IoConnectInterrupt(&board->InterruptObject, LumoIRQRoutine, board, nullptr, board->InterruptVector, level, level,
                         board->InterruptMode, TRUE, board->InterruptAffinity, FALSE);
  if (NT_SUCCESS(status)) return;
  // The board still starts; without its interrupt it cannot stream.
  board->InterruptObject = nullptr;
  LogError(board->DriverObject, LUMO_MSG_INTERRUPT);
}

void PnpUndoPostInit(BoardExtension* board) {
  // A null InterruptObject means not connected, which makes a second call harmless and covers a
  // board that started without its interrupt.
  if (!board->InterruptObject) return;
  IoDisconnectInterrupt(board->InterruptObject);
  board->InterruptObject = nullptr;
}

void CallStopDevice(BoardExtension* board) {
  const bool started = board->Started != 0;
  // From here requests still queued are refused; the stream stops (a pause or stop left pending
  // completes with it) while the registers and the interrupt are still there.
  board->Started = 0;
  if (started) ResetHardware(board, nullptr);
  CancelPendingTimeout(board);
  PnpUndoPostInit(board);
  if (started) {
    DeinitHardware(board, TRUE);
    DeinitSoftware(board);
  }
  // A board put to sleep (or whose wake-up failed) is no longer started but still holds its
  // areas and window: they go whatever the chips' state.
  UnMapAllDevices(board);
  board->HardwareRunning = 0;
}

// Open handles matter only while the board is active: stopped with two handles gives TRUE, running
// with one gives FALSE, running with none gives TRUE.
BOOLEAN DeviceOkayToStop(BoardExtension* board) {
  if (!board->Started) return TRUE;
  if (board->RunState == LUMO_RUN_STOPPED || board->RunState == LUMO_RUN_NONE) return TRUE;
  return std::atomic_ref<LONG>(board->OpenCount).load() == 0;
}

BOOLEAN DeviceOkayToRemove(BoardExtension* board) { return DeviceOkayToStop(board); }

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* board = static_cast<BoardExtension*>(device->DeviceExtension);
  DriverGlobals* globals = GetDriverGlobals(device->DriverObject);
  BoardSlot* slot = GetActualDevice(globals, board);
  if (!slot) {
    LogError(device->DriverObject, LUMO_MSG_NO_MEMORY);
    return Complete(irp, STATUS_NO_SUCH_DEVICE);
  }
  // The acquire fails once a removal has begun to wait on the lock, which turns late requests
  // away.
  NTSTATUS status = IoAcquireRemoveLockEx(board->RemoveLock, irp, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK));
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  PIO_REMOVE_LOCK lock = board->RemoveLock;
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = PnpStartDevice(board, slot, irp);
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      status = PnpQueryRemoveDevice(board, slot, irp);
      break;
    case IRP_MN_REMOVE_DEVICE:
      // Returns directly, because the removal has already released and freed the lock that the
      // common exit below would release.
      return PnpRemoveDevice(board, slot, globals, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      status = PnpCancelRemoveDevice(board, slot, irp);
      break;
    case IRP_MN_STOP_DEVICE:
      status = PnpStopDevice(board, slot, irp);
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      status = PnpQueryStopDevice(board, slot, irp);
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      status = PnpCancelStopDevice(board, slot, irp);
      break;
    case IRP_MN_QUERY_CAPABILITIES:
      status = PnpQueryCapabilities(board, slot, irp);
      break;
    case IRP_MN_QUERY_DEVICE_TEXT:
      status = PnpQueryDeviceText(board, irp);
      break;
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      status = PnpQueryPnpDeviceState(board, slot, irp);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      status = PnpSurpriseRemoval(board, slot, irp);
      break;
    default:
      status = PnpPassDown(board, irp);
      break;
  }
  IoReleaseRemoveLockEx(lock, irp, sizeof(IO_REMOVE_LOCK));
  return status;
}
