/*
 * Handles the board's power requests, keeping the chips, the slot's PowerState and the power
 * manager's view in step. A system request is turned into a device request for the same board,
 * which comes back through the dispatcher as a request of its own and does the actual work. Going
 * up, the lower drivers run first and the chips follow; going down, the chips are shut down before
 * the request is passed on. Queries for sleep also stop the dispatching of new requests until the
 * board is working again.
 */
#include "WDMpower.h"

#include "LumoIoctl.h"
#include "LumoMsg.h"
#include "WDMfunc.h"
#include "WDMhelpers.h"
#include "WDMhibernate.h"
#include "WDMpnp.h"
#include "errlog.h"

namespace {

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
  // Windows before Vista holds back the next power request until this call, so it is made on every
  // way out, before the request is completed or passed on.
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PassDown(BoardExtension* board, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(board->LowerDeviceObject, irp);
}

// Lives on the requester's stack and is filled by the callback, so the requester must wait for
// Done before it returns.
struct PowerWait {
  KEVENT Done;
  NTSTATUS Status;
};

void DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus) {
  auto* wait = static_cast<PowerWait*>(context);
  // The status is stored before the event is set, because the waiter may read it and leave its
  // stack frame at once.
  wait->Status = ioStatus->Status;
  KeSetEvent(&wait->Done, 0, FALSE);
}

// Asks the power manager for a device power request and waits until it is done; its status.
NTSTATUS RequestDevicePower(BoardExtension* board, DEVICE_POWER_STATE state) {
  PowerWait wait{};
  KeInitializeEvent(&wait.Done, NotificationEvent, FALSE);
  POWER_STATE wanted;
  wanted.DeviceState = state;
  const NTSTATUS status =
      PoRequestPowerIrp(board->PhysicalDeviceObject, IRP_MN_SET_POWER, wanted, DevicePowerDone, &wait, nullptr);
  // STATUS_PENDING is the success answer here. Any other status means that no request was sent and
  // no callback will come, so waiting would never end.
  if (status != STATUS_PENDING) return status;
  KeWaitForSingleObject(&wait.Done, Executive, KernelMode, FALSE, nullptr);
  return wait.Status;
}

void Report(BoardExtension* board, DEVICE_POWER_STATE state) {
  POWER_STATE reported;
  reported.DeviceState = state;
  PoSetPowerState(board->DeviceObject, DevicePowerState, reported);
}

// Stops the completion so that PowerUp gets the request back and can finish it after the chips are
// up.
NTSTATUS PowerUpCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// D0: the lower drivers power the board first; the chips are brought up afterwards, here at
// passive level, since the bring-up waits and a completion routine may run at dispatch level.
NTSTATUS PowerUp(BoardExtension* board, DriverGlobals* globals, BoardSlot* slot, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, PowerUpCompletion, &done, TRUE, TRUE, TRUE);
  if (PoCallDriver(board->LowerDeviceObject, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = irp->IoStatus.Status;
  if (NT_SUCCESS(status)) status = DevicePower(board, globals, PowerDeviceD0);
  DeviceEnableDispatcher(board, globals, TRUE);
  if (NT_SUCCESS(status)) {
    slot->Device.PowerState = PowerDeviceD0;
    Report(board, PowerDeviceD0);
  } else {
    // A board whose lower drivers or chips did not come up gives up its names, interrupt and
    // mappings. The failure is then reported through the request.
    DeviceFreeResources(board);
  }
  return Complete(irp, status);
}

NTSTATUS PowerDown(BoardExtension* board, DriverGlobals* globals, BoardSlot* slot, PIRP irp, DEVICE_POWER_STATE state) {
  // The chips are shut down while the board still has power; once the request has gone down, their
  // registers may no longer answer.
  DevicePower(board, globals, state);
  Report(board, state);
  slot->Device.PowerState = state;
  // The bus driver turns the board off: the request goes down, not completed here.
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(board, irp);
}

// The device follows the system state; the system request itself goes on down the stack, as
// the power manager expects of every driver in it.
NTSTATUS SetSystemPower(BoardExtension* board, DriverGlobals* globals, BoardSlot* slot, PIRP irp,
                        SYSTEM_POWER_STATE state) {
  if (state == PowerSystemWorking || state == PowerSystemMaximum) {
    // A device still in D0 only needs its dispatching switched back on, for instance when a sleep
    // query was granted but no sleep followed. Otherwise the D0 request ends in PowerUp, which
    // enables it, and its result does not hold up the system request.
    if (slot->Device.PowerState == PowerDeviceD0)
      DeviceEnableDispatcher(board, globals, TRUE);
    else
      RequestDevicePower(board, PowerDeviceD0);
  } else if (slot->Device.PowerState != PowerDeviceD3) {
    Report(board, PowerDeviceD3);
    const NTSTATUS status = RequestDevicePower(board, PowerDeviceD3);
    // The system request is completed with the failure and does not reach the lower drivers.
    if (!NT_SUCCESS(status)) return Complete(irp, status);
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(board, irp);
}

NTSTATUS SetPower(BoardExtension* board, DriverGlobals* globals, BoardSlot* slot, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.Power.Type == SystemPowerState)
    return SetSystemPower(board, globals, slot, irp, stack->Parameters.Power.State.SystemState);
  const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
  if (state == PowerDeviceD0) return PowerUp(board, globals, slot, irp);
  // D1 and D2 fall through to the lower drivers without touching the chips or the recorded state.
  if (state == PowerDeviceD3) return PowerDown(board, globals, slot, irp, state);
  return PassDown(board, irp);
}

NTSTATUS QueryPower(BoardExtension* board, DriverGlobals* globals, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.Power.Type == SystemPowerState) {
    const SYSTEM_POWER_STATE state = stack->Parameters.Power.State.SystemState;
    // A return to the working state needs no consent from the board, so only sleep and shutdown
    // states are tested below.
    if (state == PowerSystemWorking || state == PowerSystemMaximum) return PassDown(board, irp);
    if (!DeviceOkayToStop(board)) return Complete(irp, STATUS_DEVICE_BUSY);
    // Dispatching stops as soon as the board agrees, so no new work can make it busy between the
    // query and the actual sleep.
    DeviceEnableDispatcher(board, globals, FALSE);
    irp->IoStatus.Status = STATUS_SUCCESS;
    return PassDown(board, irp);
  }
  const DEVICE_POWER_STATE state = stack->Parameters.Power.State.DeviceState;
  // Only full power and off are accepted as device states; a query for D1 or D2 is refused.
  if (state == PowerDeviceD0 || state == PowerDeviceD3) return PassDown(board, irp);
  return Complete(irp, STATUS_UNSUCCESSFUL);
}

}  // namespace

// Keeps the slot's Enabled and the board's Disabled as opposites. A board without a slot is left
// unchanged.
void DeviceEnableDispatcher(BoardExtension* board, DriverGlobals* globals, BOOLEAN enable) {
  BoardSlot* slot = GetActualDevice(globals, board);
  if (!slot) return;
  slot->Device.Enabled = enable ? 1 : 0;
  if (!enable)
    board->Disabled = 1;
  else if (slot->Device.Enabled)
    board->Disabled = 0;
}

void DeviceFreeResources(BoardExtension* board) {
  // The interface is switched off before its name is forgotten, and the hardware goes last, when
  // the board can no longer be opened by these names.
  EnableInterface(board, FALSE);
  if (board->BoardFlags & LUMO_BOARD_AUDIO) SymbolicLink(board, board->SlotIndex, FALSE);
  DeregisterInterface(board);
  CallStopDevice(board);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* board = static_cast<BoardExtension*>(device->DeviceExtension);
  DriverGlobals* globals = GetDriverGlobals(device->DriverObject);
  BoardSlot* slot = globals && globals->Ready ? GetActualDevice(globals, board) : nullptr;
  if (!slot) LogError(device->DriverObject, LUMO_MSG_DEVICE_NOT_FOUND);
  // PnpRemoveDevice clears the slot and the lock pointer, so a late power request is ended here
  // before the lock is used.
  if (!slot || slot->Device.PnpState == WDM_PNP_REMOVED || !board->RemoveLock) return Complete(irp, STATUS_DELETE_PENDING);
  PIO_REMOVE_LOCK lock = board->RemoveLock;
  NTSTATUS status = IoAcquireRemoveLockEx(lock, irp, __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK));
  if (!NT_SUCCESS(status)) return Complete(irp, status);
  // A board that is not started has no power state of its own to manage: the bus decides, and
  // a failure here would veto the system's sleep.
  if (slot->Device.PnpState != WDM_PNP_STARTED) {
    // The lock is held across the call so that a removal cannot detach the lower device meanwhile.
    status = PassDown(board, irp);
    IoReleaseRemoveLockEx(lock, irp, sizeof(IO_REMOVE_LOCK));
    return status;
  }
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_SET_POWER:
      status = SetPower(board, globals, slot, irp);
      break;
    case IRP_MN_QUERY_POWER:
      status = QueryPower(board, globals, irp);
      break;
    default:
      status = PassDown(board, irp);
      break;
  }
  IoReleaseRemoveLockEx(lock, irp, sizeof(IO_REMOVE_LOCK));
  return status;
}
