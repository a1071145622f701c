#include "Pending.h"

#include "DpcIsr.h"
#include "Kernel/KeTimer.h"
#include "Sync.h"

namespace {

BoardExtension* BoardOf(PDEVICE_OBJECT device) { return static_cast<BoardExtension*>(device->DeviceExtension); }

LONGLONG Now() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return now.QuadPart;
}

LONGLONG Bound(const BoardExtension* board) {
  const ULONG period = board->BufferPeriod ? board->BufferPeriod : PENDING_DEFAULT_PERIOD;
  return static_cast<LONGLONG>(period) * PENDING_TIMEOUT_PERIODS;
}

void ArmTimeout(BoardExtension* board, LONGLONG after) {
  LARGE_INTEGER due;
  due.QuadPart = -after;
  KeSetTimer(&board->PendingTimer, due, &board->PendingTimerDpc);
}

void Finish(PIRP irp, NTSTATUS status, CCHAR boost) {
  irp->IoStatus.Status = status;
  if (!NT_SUCCESS(status)) irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, boost);
}

// The request is withdrawn: the interrupt side no longer works towards it.
BOOLEAN Sync_WithdrawRequest(PVOID context) {
  auto* board = static_cast<BoardExtension*>(context);
  board->CaptureStopRequest = 0;
  board->PlayRequest = 0;
  board->PlayRequestWait = 0;
  return TRUE;
}

// No field came for a few periods: the request finishes with the state reached without it.
void PendingTimeout(PKDPC, PVOID context, PVOID, PVOID) {
  auto* board = static_cast<BoardExtension*>(context);
  if (!board->PendingIrp) return;
  const LONGLONG waited = Now() - board->PendingSince;
  if (waited < Bound(board)) {
    // An expiry of an earlier request's timer: this one still has time.
    ArmTimeout(board, Bound(board) - waited);
    return;
  }
  DpcEndContext end{board, FALSE, IO_NO_INCREMENT, TRUE};
  SyncExecute(board, Sync_EndDPC, &end);
  CompletePendingRequest(board, STATUS_SUCCESS, end.Boost);
}

}  // namespace

void CancelRequest(PDEVICE_OBJECT device, PIRP irp) {
  BoardExtension* board = BoardOf(device);
  const KIRQL irql = irp->CancelIrql;
  if (irp != board->PendingIrp) {
    // Still in the queue: StartIO has not seen it.
    KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
    IoReleaseCancelSpinLock(irql);
    Finish(irp, STATUS_CANCELLED, IO_NO_INCREMENT);
    return;
  }
  // Dispatch level is kept until the next request has started, so the DPC does not come between.
  IoReleaseCancelSpinLock(DISPATCH_LEVEL);
  board->PendingIrp = nullptr;
  KeCancelTimer(&board->PendingTimer);
  SyncExecute(board, Sync_WithdrawRequest, board);
  Finish(irp, STATUS_CANCELLED, IO_NO_INCREMENT);
  IoStartNextPacket(device, TRUE);
  KeLowerIrql(irql);
}

void LeaveRequestPending(BoardExtension* board, PIRP irp) {
  if (!board->PendingTimerReady) {
    KeInitializeTimer(&board->PendingTimer);
    KeInitializeDpc(&board->PendingTimerDpc, PendingTimeout, board);
    board->PendingTimerReady = 1;
  }
  board->PendingIrp = irp;
  board->PendingSince = Now();
  ArmTimeout(board, Bound(board));
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, CancelRequest);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    // Cancelled while StartIO carried it out: the cancel routine was not there to run.
    irp->CancelIrql = irql;
    CancelRequest(board->DeviceObject, irp);
    return;
  }
  IoReleaseCancelSpinLock(irql);
}

PIRP PendingRequest(BoardExtension* board) { return board->PendingIrp; }

void CompletePendingRequest(BoardExtension* board, NTSTATUS status, CCHAR boost) {
  PDEVICE_OBJECT device = board->DeviceObject;
  if (!device) return;
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  PIRP irp = board->PendingIrp ? board->PendingIrp : device->CurrentIrp;
  if (irp) {
    board->PendingIrp = nullptr;
    CancelPendingTimeout(board);
    KIRQL cancelIrql;
    IoAcquireCancelSpinLock(&cancelIrql);
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(cancelIrql);
    Finish(irp, status, boost);
    IoStartNextPacket(device, TRUE);
  }
  KeLowerIrql(irql);
}

void CancelPendingTimeout(BoardExtension* board) {
  if (!board->PendingTimerReady) return;
  KeCancelTimer(&board->PendingTimer);
  KeRemoveQueueDpc(&board->PendingTimerDpc);  // an expiry already on its way
}
