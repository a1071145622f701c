// The power manager's routines for drivers. Power IRPs are dispatched on the calling thread;
// PoRequestPowerIrp sends a device power IRP to the top of the device's stack and calls the
// completion callback when it has completed.
#pragma once

#include "Kernel/IoTypes.h"

typedef void REQUEST_POWER_COMPLETE(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                                    PVOID context, PIO_STATUS_BLOCK ioStatus);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;

NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);
// STATUS_PENDING: the IRP was sent (the callback may already have run).
// STATUS_INVALID_PARAMETER_2 for a minor function other than SET_POWER, QUERY_POWER or WAIT_WAKE.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, POWER_STATE powerState,
                           PREQUEST_POWER_COMPLETE completionFunction, PVOID context, PIRP* irp);
// Records the state the device is in; returns the previous one.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT deviceObject, POWER_STATE_TYPE type, POWER_STATE state);

namespace Machine::Power {

// The device power state last reported for the device with PoSetPowerState.
DEVICE_POWER_STATE ReportedDeviceState(PDEVICE_OBJECT deviceObject);

// Sends a system power IRP (IRP_MN_QUERY_POWER or IRP_MN_SET_POWER) for `state` to the top of
// the stack of `deviceObject` and waits for it.
NTSTATUS SendSystemPowerIrp(PDEVICE_OBJECT deviceObject, UCHAR minorFunction, SYSTEM_POWER_STATE state);

}  // namespace Machine::Power
