/*
 * Serialises a device's IRPs so that its StartIo routine gets one at a time, and lets waiting ones
 * be cancelled. IoStartPacket either starts an IRP at once or queues it behind the current one;
 * the driver calls IoStartNextPacket when done to pull the next. The queue's Busy flag carries
 * that decision, and the cancel spin lock orders queueing against IoCancelIrp.
 */
#include "Kernel/IoQueue.h"

#include <mutex>

#include "Kernel/KeSync.h"
#include "Win/Verifier.h"

namespace {

KSPIN_LOCK g_cancelLock = 0;
// The queues are touched at DISPATCH_LEVEL only, which the machine serialises; this lock keeps
// the lists sound for callers that break that rule (reported elsewhere).
std::mutex g_queueLock;

void CallStartIo(PDEVICE_OBJECT deviceObject, PIRP irp) {
  PDRIVER_STARTIO startIo = deviceObject->DriverObject->DriverStartIo;
  if (!startIo) {
    Verifier::Fail("IoStartPacket on device %p whose driver has no StartIo routine", static_cast<void*>(deviceObject));
    return;
  }
  startIo(deviceObject, irp);
}

}  // namespace

void KeInitializeDeviceQueue(PKDEVICE_QUEUE deviceQueue) {
  deviceQueue->Type = 0;
  deviceQueue->Size = sizeof(KDEVICE_QUEUE);
  InitializeListHead(&deviceQueue->DeviceListHead);
  deviceQueue->Busy = FALSE;
}

// FALSE means the queue was idle: the entry is not linked and the caller must start it itself.
// After two inserts the first is running and the second is linked; one removal returns the second,
// and the next finds the list empty and clears Busy.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE deviceQueue, PKDEVICE_QUEUE_ENTRY deviceQueueEntry) {
  std::lock_guard<std::mutex> hold(g_queueLock);
  if (!deviceQueue->Busy) {
    deviceQueue->Busy = TRUE;
    deviceQueueEntry->Inserted = FALSE;
    return FALSE;
  }
  InsertTailList(&deviceQueue->DeviceListHead, &deviceQueueEntry->DeviceListEntry);
  deviceQueueEntry->Inserted = TRUE;
  return TRUE;
}

PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE deviceQueue) {
  std::lock_guard<std::mutex> hold(g_queueLock);
  if (IsListEmpty(&deviceQueue->DeviceListHead)) {
    deviceQueue->Busy = FALSE;
    return nullptr;
  }
  PLIST_ENTRY entry = RemoveHeadList(&deviceQueue->DeviceListHead);
  auto* queued = CONTAINING_RECORD(entry, KDEVICE_QUEUE_ENTRY, DeviceListEntry);
  queued->Inserted = FALSE;
  return queued;
}

BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE deviceQueue, PKDEVICE_QUEUE_ENTRY deviceQueueEntry) {
  std::lock_guard<std::mutex> hold(g_queueLock);
  (void)deviceQueue;
  // The entry may already have been started or removed; unlinking it again would corrupt the list.
  if (!deviceQueueEntry->Inserted) return FALSE;
  RemoveEntryList(&deviceQueueEntry->DeviceListEntry);
  deviceQueueEntry->Inserted = FALSE;
  return TRUE;
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_cancelLock, irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  // The atomic exchange decides who owns the cancellation: whoever gets the non-null routine back
  // handles it. With none set, Cancel stays TRUE for the driver to notice.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine is entered with the cancel lock held and must release it, passing CancelIrql to
  // restore the caller's level.
  irp->CancelIrql = irql;
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  return TRUE;
}

void IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG key, PDRIVER_CANCEL cancelFunction) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (cancelFunction) IoSetCancelRoutine(irp, cancelFunction);
  irp->Tail.Overlay.DeviceQueueEntry.SortKey = key ? *key : 0;
  if (!KeInsertDeviceQueue(&deviceObject->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry)) {
    deviceObject->CurrentIrp = irp;
    // Releasing to DISPATCH_LEVEL instead of the saved level keeps StartIo at DISPATCH_LEVEL; the
    // caller's level returns afterwards.
    IoReleaseCancelSpinLock(DISPATCH_LEVEL);
    CallStartIo(deviceObject, irp);
    KeLowerIrql(irql);
    return;
  }
  // Cancelled before it was queued: the driver's cancel routine takes it out again.
  if (irp->Cancel && cancelFunction && IoSetCancelRoutine(irp, nullptr)) {
    irp->CancelIrql = irql;
    cancelFunction(deviceObject, irp);
    return;
  }
  IoReleaseCancelSpinLock(irql);
}

void IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN cancelable) {
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  // The level is already raised, so taking and releasing the cancel lock leaves it at
  // DISPATCH_LEVEL for StartIo.
  KIRQL cancelIrql = DISPATCH_LEVEL;
  if (cancelable) IoAcquireCancelSpinLock(&cancelIrql);
  deviceObject->CurrentIrp = nullptr;
  // An empty queue clears Busy here, so the next IoStartPacket starts its IRP directly.
  PKDEVICE_QUEUE_ENTRY entry = KeRemoveDeviceQueue(&deviceObject->DeviceQueue);
  PIRP next = entry ? CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry) : nullptr;
  if (next) deviceObject->CurrentIrp = next;
  if (cancelable) IoReleaseCancelSpinLock(cancelIrql);
  if (next) CallStartIo(deviceObject, next);
  KeLowerIrql(irql);
}
