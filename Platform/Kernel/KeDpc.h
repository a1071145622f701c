// Deferred procedure calls and the machine's model of "one processor at DISPATCH_LEVEL".
//
// The machine has one dispatch-level lock, recursive per thread. A thread takes it when its
// IRQL rises from below DISPATCH_LEVEL to DISPATCH_LEVEL or above through KeRaiseIrql, a spin
// lock, KeSynchronizeExecution or a DispatchLevelScope (the I/O manager runs StartIo in one),
// and gives it back when the IRQL drops below DISPATCH_LEVEL again. So DPCs, StartIo and code
// under spin locks never run at the same time, as on a uniprocessor. Interrupt service
// routines do not take it: an interrupt preempts dispatch-level code.
//
// A queued DPC runs, in queue order and at DISPATCH_LEVEL, as soon as some thread below
// DISPATCH_LEVEL can take the lock: at once when queued from such a thread, otherwise when the
// holder of the lock drops below DISPATCH_LEVEL, when an interrupt delivered to a passive
// thread ends, or at Machine::RunPendingDpcs(). DPCs never run while the running thread holds
// an interrupt lock or the dispatch-level lock already (a DPC does not interrupt StartIo).
#pragma once

#include "Kernel/Irql.h"
#include "Kernel/KeTypes.h"

struct _KDPC;
typedef void KDEFERRED_ROUTINE(struct _KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                               PVOID systemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  USHORT Number;
  PVOID Queued;  // non-null while queued
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
} KDPC, *PKDPC, *PRKDPC;

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext);
// FALSE (and nothing changes) when the DPC is already queued.
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// TRUE when the DPC was queued and is now removed.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);

namespace Machine {

// Runs every queued DPC now when the calling thread is below DISPATCH_LEVEL (waiting for the
// dispatch-level lock if another thread holds it; that thread is running and gives it back).
// Does nothing at DISPATCH_LEVEL or above. The I/O manager calls it after a dispatch routine.
void RunPendingDpcs();

// Number of DPCs queued and not yet run.
size_t PendingDpcCount();

// True when the calling thread holds the dispatch-level lock.
bool DispatchLockHeldByCurrentThread();

// Raises the calling thread to DISPATCH_LEVEL (taking the dispatch-level lock) for its
// lifetime, then returns to the previous level, running DPCs queued meanwhile.
class DispatchLevelScope {
 public:
  DispatchLevelScope();
  ~DispatchLevelScope();
  DispatchLevelScope(const DispatchLevelScope&) = delete;
  DispatchLevelScope& operator=(const DispatchLevelScope&) = delete;

 private:
  KIRQL previous_;
};

}  // namespace Machine
