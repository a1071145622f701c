/*
 * Builds spin locks, events and waits on host atomics and the Machine scheduler. A spin lock is
 * one word holding either 0 or its owner's token, and the IRQL change goes around taking and
 * freeing that word. Events and timers share one path: signalling sets the state under the
 * object's ObjectLock and passes a Dispatcher view to Machine::SignalWaiters, while a wait passes
 * such a view to Machine::WaitForObjects. Broken calling rules are reported through
 * Verifier::Fail.
 */
#include "Kernel/KeSync.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "Kernel/MachineClock.h"
#include "Kernel/MachineWait.h"
#include "Kernel/KeTimer.h"
#include "Win/Verifier.h"

namespace {

// A value unique to the calling thread, stored in a held spin lock.
ULONG_PTR OwnerToken() {
  // Threads alive together have different addresses here and none is null, which leaves 0 to mean
  // a free lock.
  static thread_local char token;
  return reinterpret_cast<ULONG_PTR>(&token);
}

void AcquireLockWord(PKSPIN_LOCK spinLock, const char* routine) {
  std::atomic_ref<ULONG_PTR> word(*spinLock);
  const ULONG_PTR me = OwnerToken();
  // Only the calling thread ever stores its own token, so a match cannot come from a race. Without
  // this test the loop below would never end.
  if (word.load() == me) {
    Verifier::Fail("%s: spin lock %p acquired again by the thread that holds it (a deadlock on the target)", routine,
                   static_cast<void*>(spinLock));
    // The lock stays held just once, so the first release frees it.
    return;
  }
  ULONG_PTR expected = 0;
  // Spin locks are held at DISPATCH_LEVEL and above, where nothing waits on the scheduler, so
  // the holder is running and lets go soon.
  while (!word.compare_exchange_weak(expected, me)) {
    // A failed exchange writes the holder's token into expected. Left there, the next try would
    // match it and take a lock that is still held.
    expected = 0;
    std::this_thread::yield();
  }
}

void ReleaseLockWord(PKSPIN_LOCK spinLock, const char* routine) {
  std::atomic_ref<ULONG_PTR> word(*spinLock);
  if (word.load() != OwnerToken()) {
    Verifier::Fail("%s: spin lock %p released by a thread that does not hold it", routine,
                   static_cast<void*>(spinLock));
    return;
  }
  word.store(0);
}

// A dispatcher object as the machine's waits see it; its state under its ObjectLock.
class Dispatcher final : public Machine::Waitable {
 public:
  explicit Dispatcher(DISPATCHER_HEADER& header) : header_(header) {}
  bool IsSignaledFor(uint32_t) const override { return header_.SignalState > 0; }
  // Satisfying a wait on a synchronization object resets it.
  void Satisfy(uint32_t) override {
    // Notification objects keep their state, so one signal satisfies later waits too, until
    // something clears it.
    if (header_.Type == EventSynchronizationObject || header_.Type == TimerSynchronizationObject)
      header_.SignalState = 0;
  }

 private:
  DISPATCHER_HEADER& header_;
};

bool ValidWaitObject(const DISPATCHER_HEADER& header) {
  switch (header.Type) {
    case EventNotificationObject:
    case EventSynchronizationObject:
    case TimerNotificationObject:
    case TimerSynchronizationObject:
      return true;
    default:
      return false;
  }
}

// Machine time of a wait's end: negative relative, positive absolute.
Machine::Time DeadlineOf(const LARGE_INTEGER& timeout) {
  // Zero lands here as well and gives a deadline that has already passed. With the clock at 5000,
  // a time-out of -10000 (1 ms) falls through and ends at 15000.
  if (timeout.QuadPart >= 0) return timeout.QuadPart;
  Machine::Time now = Machine::Peek();
  if (-timeout.QuadPart > Machine::kForever - now) return Machine::kForever;
  return now - timeout.QuadPart;
}

// The target allows blocking waits only at PASSIVE and APC level, and zero time-outs at
// DISPATCH_LEVEL. A broken rule is reported and the wait becomes a test of the state.
bool MayBlock(const char* routine, PLARGE_INTEGER timeout) {
  KIRQL irql = KeGetCurrentIrql();
  // No time-out means waiting forever, so a null pointer must not count as zero.
  bool zero = timeout && timeout->QuadPart == 0;
  if (irql > DISPATCH_LEVEL) {
    Verifier::Fail("%s called at IRQL %u (waits are allowed at DISPATCH_LEVEL at most)", routine, irql);
    return false;
  }
  if (irql > APC_LEVEL && !zero) {
    Verifier::Fail("%s with %s at IRQL %u (only a zero time-out is allowed above APC_LEVEL)", routine,
                   timeout ? "a time-out" : "no time-out", irql);
    return false;
  }
  // A zero time-out breaks no rule at DISPATCH_LEVEL or below, yet gives false too: callers learn
  // only whether to block.
  return !zero;
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) { *spinLock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  // Raised before the word is taken, so the lock is never held below DISPATCH_LEVEL.
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  AcquireLockWord(spinLock, "KeAcquireSpinLock");
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
  // The word is freed first, the reverse of acquiring; lowering first would leave the lock held at
  // the lower IRQL.
  ReleaseLockWord(spinLock, "KeReleaseSpinLock");
  KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
  // The IRQL is only checked, not raised, and the lock is taken even after a report.
  if (KeGetCurrentIrql() < DISPATCH_LEVEL)
    Verifier::Fail("KeAcquireSpinLockAtDpcLevel called at IRQL %u (below DISPATCH_LEVEL)", KeGetCurrentIrql());
  AcquireLockWord(spinLock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
  if (KeGetCurrentIrql() < DISPATCH_LEVEL)
    Verifier::Fail("KeReleaseSpinLockFromDpcLevel called at IRQL %u (below DISPATCH_LEVEL)", KeGetCurrentIrql());
  ReleaseLockWord(spinLock, "KeReleaseSpinLockFromDpcLevel");
}

LONG KeSignalDispatcherObject(DISPATCHER_HEADER* header) {
  Machine::ObjectLock held(header);
  const LONG previous = header->SignalState;
  // Must come before SignalWaiters, because the view judges by SignalState. A satisfied wait may
  // set it back to 0, hence the earlier copy in previous.
  header->SignalState = 1;
  Dispatcher object(*header);
  Machine::SignalWaiters(held, object);
  return previous;
}

// Wakes nobody, so it suits clearing a state; use KeSignalDispatcherObject to signal one.
void KeSetDispatcherState(DISPATCHER_HEADER* header, LONG state) {
  Machine::ObjectLock held(header);
  header->SignalState = state;
}

LONG KeReadDispatcherState(DISPATCHER_HEADER* header) {
  Machine::ObjectLock held(header);
  return header->SignalState;
}

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  Machine::ObjectLock held(&event->Header);
  event->Header.Type = type == SynchronizationEvent ? EventSynchronizationObject : EventNotificationObject;
  event->Header.Absolute = 0;
  // Counted in LONGs, not bytes: the 8-byte header gives 2.
  event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
  event->Header.Inserted = 0;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "KeSetEvent");
  return KeSignalDispatcherObject(&event->Header);
}

LONG KeResetEvent(PRKEVENT event) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "KeResetEvent");
  Machine::ObjectLock held(&event->Header);
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

void KeClearEvent(PRKEVENT event) { KeSetDispatcherState(&event->Header, 0); }

LONG KeReadStateEvent(PRKEVENT event) { return KeReadDispatcherState(&event->Header); }

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  // Works because KEVENT and KTIMER both have the header as their first member.
  auto& header = *static_cast<DISPATCHER_HEADER*>(object);
  const bool block = MayBlock("KeWaitForSingleObject", timeout);
  if (!ValidWaitObject(header)) {
    Verifier::Fail("KeWaitForSingleObject on %p, which is not an event or timer", object);
    return STATUS_INVALID_PARAMETER;
  }
  Machine::Time deadline = timeout ? DeadlineOf(*timeout) : Machine::kForever;
  // Replaces the caller's deadline, so a wait without a time-out at DISPATCH_LEVEL is reported and
  // then ends at once.
  if (!block) deadline = 0;  // tests the state only
  Dispatcher waitable(header);
  const Machine::WaitItem item{&header, &waitable};
  if (Machine::WaitForObjects(&item, 1, false, deadline, 0, "KeWaitForSingleObject") == Machine::kWaitTimeout)
    return STATUS_TIMEOUT;
  return STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  // A zero interval and a broken rule both return success without sleeping.
  if (!MayBlock("KeDelayExecutionThread", interval)) return STATUS_SUCCESS;
  Machine::SleepUntil(DeadlineOf(*interval), "KeDelayExecutionThread");
  return STATUS_SUCCESS;
}
