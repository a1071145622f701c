/*
 * Builds and sends power IRPs and records the power states that drivers report. Device power
 * requests return at once and deliver their result through a callback, while system power requests
 * wait for the final status. Both enter at the top of the device's stack, with their parameters
 * written to the next stack location before the IRP is sent. The recorded states live in the
 * device object and change only when PoSetPowerState is called, not when an IRP completes.
 */
#include "Kernel/Power.h"

#include "Kernel/IoInternal.h"
#include "Win/Verifier.h"


namespace {

// The three sleeping states share PowerActionSleep through the default branch, as does any value
// not listed.
POWER_ACTION ActionFor(SYSTEM_POWER_STATE state) {
  switch (state) {
    case PowerSystemWorking:
      return PowerActionNone;
    case PowerSystemHibernate:
      return PowerActionHibernate;
    case PowerSystemShutdown:
      return PowerActionShutdown;
    default:
      return PowerActionSleep;
  }
}

}  // namespace

NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // Looks at the next stack location, the one the called driver will see; the caller has to set it
  // up first.
  if (IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
    Verifier::Fail("PoCallDriver with IRP %p, which is not a power IRP", static_cast<void*>(irp));
  return IofCallDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP irp) {
  // Here the current location counts, because the caller is the driver handling the IRP.
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
    Verifier::Fail("PoStartNextPowerIrp with IRP %p, which is not a power IRP", static_cast<void*>(irp));
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irpOut) {
  if (irpOut) *irpOut = nullptr;
  if (minorFunction != IRP_MN_SET_POWER && minorFunction != IRP_MN_QUERY_POWER && minorFunction != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER_2;
  PDEVICE_OBJECT top = IoGetAttachedDevice(deviceObject);
  PIRP irp = Machine::Io::BuildIrp(top, IRP_MJ_POWER, minorFunction);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  // A wait-wake request carries the system state to wake from; the other two carry a device state.
  location->Parameters.Power.Type = minorFunction == IRP_MN_WAIT_WAKE ? SystemPowerState : DevicePowerState;
  location->Parameters.Power.State = powerState;
  irp->IoState->freeWhenFinished = true;
  // Captures by value because completion may come after this function has returned. The callback
  // gets the device the caller named, not the top of the stack.
  Machine::Io::SetIrpFinished(irp, [=](PIRP done) {
    if (completionFunction) completionFunction(deviceObject, minorFunction, powerState, context, &done->IoStatus);
  });
  // Stored before sending, as the callback may run inside PoCallDriver. After that call the IRP
  // may already be freed, so it isn't touched again.
  if (irpOut) *irpOut = irp;
  PoCallDriver(top, irp);
  // Returned whatever PoCallDriver answers; the outcome reaches the caller only through the
  // callback's status block.
  return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE type, POWER_STATE state) {
  Machine::Io::DeviceState& s = *deviceObject->IoState;
  // System and device states have separate slots, so recording PowerDeviceD3 leaves the system
  // state as it was.
  POWER_STATE& slot = type == SystemPowerState ? s.systemPower : s.devicePower;
  POWER_STATE previous = slot;
  slot = state;
  return previous;
}

namespace Machine::Power {

DEVICE_POWER_STATE ReportedDeviceState(PDEVICE_OBJECT deviceObject) {
  return deviceObject->IoState->devicePower.DeviceState;
}

NTSTATUS SendSystemPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, SYSTEM_POWER_STATE state) {
  // The call blocks until the IRP completes, which calls for PASSIVE_LEVEL.
  Irql::RequireAtMost(PASSIVE_LEVEL, "system power request");
  PDEVICE_OBJECT top = IoGetAttachedDevice(deviceObject);
  PIRP irp = Io::BuildIrp(top, IRP_MJ_POWER, minorFunction);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->Parameters.Power.Type = SystemPowerState;
  location->Parameters.Power.State.SystemState = state;
  location->Parameters.Power.ShutdownType = ActionFor(state);
  return Io::SendAndWait(top, irp, nullptr, "system power request");
}

}  // namespace Machine::Power
