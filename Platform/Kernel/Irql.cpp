/*
 * Tracks one IRQL per thread and ties it to the dispatch-level lock, which KeRaiseIrql acquires
 * and KeLowerIrql releases as the level crosses DISPATCH_LEVEL. Set changes the level alone and
 * leaves the lock as it is.
 */
#include "Kernel/Irql.h"

#include "Kernel/DispatchLock.h"
#include "Win/Verifier.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return t_irql; }

// Crossing DISPATCH_LEVEL upwards takes the machine's dispatch-level lock; coming back below
// gives it back (running the DPCs queued meanwhile).
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < t_irql) Verifier::Fail("KeRaiseIrql to %u below the current level %u", newIrql, t_irql);
  *oldIrql = t_irql;
  if (t_irql < DISPATCH_LEVEL && newIrql >= DISPATCH_LEVEL) Machine::DispatchLock::Acquire();
  if (newIrql > t_irql) t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > t_irql) {
    Verifier::Fail("KeLowerIrql to %u above the current level %u", newIrql, t_irql);
    return;
  }
  // A level reached through Set may come without the lock, hence the ownership test.
  if (t_irql >= DISPATCH_LEVEL && newIrql < DISPATCH_LEVEL && Machine::DispatchLock::HeldByCurrentThread()) {
    // Release can run DPCs, so lowering from 5 to 0 passes through 2 meanwhile.
    t_irql = DISPATCH_LEVEL;
    Machine::DispatchLock::Release();
  }
  t_irql = newIrql;
}

namespace Irql {

void RequireAtMost(KIRQL max, const char* routine) {
  if (t_irql > max) Verifier::Fail("%s called at IRQL %u (at most %u allowed)", routine, t_irql, max);
}

void Set(KIRQL irql) { t_irql = irql; }

}  // namespace Irql
