/*
 * Counts the requests running on a device and lets the remover sleep until none is left. The count
 * starts at one, an acquire adds one, and a release goes through Drop, which wakes the remover at
 * zero. Later changes to the count and the Removed flag happen under the machine's wait lock;
 * initialization takes no lock, so it must finish before the block is shared.
 */
#include "Kernel/IoRemoveLock.h"

#include "Kernel/MachineClock.h"
#include "Win/Verifier.h"

namespace {

void CheckSize(ULONG remlockSize, const char* routine) {
  if (remlockSize != sizeof(IO_REMOVE_LOCK))
    Verifier::Fail("%s with a lock block of %u bytes (%u expected)", routine, remlockSize,
                   static_cast<ULONG>(sizeof(IO_REMOVE_LOCK)));
}

// Drops one reference under the wait lock; wakes the remover when the last one goes.
void Drop(PIO_REMOVE_LOCK lock) {
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  LONG count = --lock->IoCount;
  // Before removal the lock's own reference keeps the count at 1 or more, so reaching 0 then means
  // an unmatched release, and the count goes back to 1.
  if (count < 0 || (count == 0 && !lock->Removed)) {
    Verifier::Fail("remove lock %p released more often than it was acquired", static_cast<void*>(lock));
    lock->IoCount = count < 0 ? 0 : 1;
    return;
  }
  if (count == 0) Machine::WakeWaiters();
}

}  // namespace

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG, ULONG, ULONG remlockSize) {
  CheckSize(remlockSize, "IoInitializeRemoveLock");
  *lock = IO_REMOVE_LOCK{};
  lock->IoCount = 1;
  lock->Tag = allocateTag;
}

NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID, PCSTR, ULONG, ULONG remlockSize) {
  CheckSize(remlockSize, "IoAcquireRemoveLock");
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  // A refused caller has added nothing to the count and must not release.
  if (removeLock->Removed) return STATUS_DELETE_PENDING;
  ++removeLock->IoCount;
  return STATUS_SUCCESS;
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID, ULONG remlockSize) {
  CheckSize(remlockSize, "IoReleaseRemoveLock");
  Drop(removeLock);
}

void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK removeLock, PVOID, ULONG remlockSize) {
  CheckSize(remlockSize, "IoReleaseRemoveLockAndWait");
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
  std::unique_lock<std::mutex> held(Machine::WaitLock());
  if (removeLock->Removed) {
    Verifier::Fail("IoReleaseRemoveLockAndWait called twice on remove lock %p", static_cast<void*>(removeLock));
    return;
  }
  removeLock->Removed = TRUE;
  // The caller's hold and the lock's own reference.
  removeLock->IoCount -= 2;
  // With one other holder the count goes 3 - 2 = 1 and the wait lasts until that holder's Drop. A
  // caller without a hold gives 1 - 2 = -1, which is reported.
  if (removeLock->IoCount < 0) {
    Verifier::Fail("remove lock %p released more often than it was acquired", static_cast<void*>(removeLock));
    removeLock->IoCount = 0;
  }
  Machine::WaitUntil(held, [removeLock] { return removeLock->IoCount == 0; }, Machine::kForever,
                     "IoReleaseRemoveLockAndWait (a request still holds the remove lock)");
}
