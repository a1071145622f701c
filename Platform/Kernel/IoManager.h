// The I/O manager: device objects and stacks, driver-object extensions, IRPs and their stack
// locations, calling drivers and completing requests.
//
// Checked rules (verifier): an IRP completed twice; completion above DISPATCH_LEVEL or while an
// interrupt lock is held; STATUS_PENDING returned by a dispatch routine that did not mark the
// IRP pending; an IRP sent with no stack location left; completing with a cancel routine set.
#pragma once

#include <functional>
#include <string>

#include "Kernel/IoTypes.h"

#define IO_WDM_MAJOR_VERSION 1
#define IO_WDM_MINOR_VERSION 0x10

// --- Driver objects ---

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize, PVOID* driverObjectExtension);
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress);
BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion);

// --- Device objects and stacks ---

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// Open file objects keep the memory alive until their last close.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);
// Attaches `source` on top of the stack that `target` belongs to; returns the device it was
// attached to (the former top), or nullptr when the target stack is being removed.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice);
void IoDetachDevice(PDEVICE_OBJECT targetDevice);
// The top of the stack `deviceObject` is part of.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject);
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject);
void ObDereferenceObject(PVOID object);
void ObReferenceObject(PVOID object);

// --- IRPs ---

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
// Calls the driver of `deviceObject` with the next stack location as its current one.
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IoCallDriver(deviceObject, irp) IofCallDriver((deviceObject), (irp))
// Runs the completion routines from the current location upward; a routine answering
// STATUS_MORE_PROCESSING_REQUIRED stops the walk (the IRP then belongs to it again).
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IoCompleteRequest(irp, boost) IofCompleteRequest((irp), (boost))

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoSetNextIrpStackLocation(PIRP irp) {
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                                   BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_SEQ_CST);
}

// --- DPCs for devices ---

void IoInitializeDpcRequest(PDEVICE_OBJECT deviceObject, PIO_DPC_ROUTINE dpcRoutine);
void IoRequestDpc(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

namespace Machine::Io {

// Called once when the I/O manager finishes an IRP it (or a stand-in) issued: after the last
// completion routine, on the completing thread.
using IrpFinished = std::function<void(PIRP)>;
void SetIrpFinished(PIRP irp, IrpFinished finished);
// Whether the IRP has been completed all the way up (IofCompleteRequest finished its walk).
bool IrpIsFinished(PIRP irp);
// Waits (through the machine scheduler) until the IRP is finished. `what` names the wait.
void WaitForIrp(PIRP irp, const char* what);

// Makes an IRP for the top of the stack of `deviceObject`, with its first stack location (the
// one the driver of the top device will see) filled with `major` and `minor`.
PIRP BuildIrp(PDEVICE_OBJECT topDevice, UCHAR major, UCHAR minor);
// Sends an IRP built with BuildIrp to `topDevice`, waits for it and returns its final status;
// `information` (optional) receives IoStatus.Information. The IRP is freed.
NTSTATUS SendAndWait(PDEVICE_OBJECT topDevice, PIRP irp, ULONG_PTR* information, const char* what);

// The driver object behind a name like "\Driver\Tarn"; created on first use by the PnP
// manager, freed when unloaded.
PDRIVER_OBJECT CreateDriverObject(const char16_t* name);
void DeleteDriverObject(PDRIVER_OBJECT driverObject);

// Whether the device object was deleted (IoDeleteDevice) and only file objects keep it alive.
bool DeviceDeletePending(PDEVICE_OBJECT deviceObject);
// The name given to IoCreateDevice ("" for unnamed devices).
std::u16string DeviceName(PDEVICE_OBJECT deviceObject);
// Devices by name ("\Device\X"), nullptr when none.
PDEVICE_OBJECT FindNamedDevice(const std::u16string& name);
// Live device objects (for leak checks in tests).
size_t DeviceObjectCount();

}  // namespace Machine::Io
