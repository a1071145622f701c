// The device queue behind StartIo, and cancellation.
//
// IoStartPacket hands the IRP to the driver's StartIo at once (at DISPATCH_LEVEL) when the
// device is idle, otherwise queues it in arrival order; IoStartNextPacket, called from StartIo
// or from a DPC when the current IRP is done, starts the next one. The cancel spin lock guards
// every IRP's CancelRoutine and Cancel flag.
#pragma once

#include "Kernel/IoManager.h"
#include "Kernel/IoTypes.h"

void IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG key, PDRIVER_CANCEL cancelFunction);
void IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN cancelable);

void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);
// Sets Irp->Cancel and calls the cancel routine (with the cancel spin lock held; the routine
// releases it with Irp->CancelIrql). TRUE when there was a routine to call.
BOOLEAN IoCancelIrp(PIRP irp);

void KeInitializeDeviceQueue(PKDEVICE_QUEUE deviceQueue);
// FALSE when the queue was idle: it is now busy and the entry was not queued.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE deviceQueue, PKDEVICE_QUEUE_ENTRY deviceQueueEntry);
// The first entry, or nullptr (the queue becomes idle).
PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE deviceQueue);
// TRUE when the entry was queued and is now removed.
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE deviceQueue, PKDEVICE_QUEUE_ENTRY deviceQueueEntry);
