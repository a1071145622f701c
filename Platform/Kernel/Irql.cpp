#include "Kernel/Irql.h"

#include "Win/Verifier.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < t_irql) Verifier::Fail("KeRaiseIrql to %u below the current level %u", newIrql, t_irql);
  *oldIrql = t_irql;
  t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > t_irql) Verifier::Fail("KeLowerIrql to %u above the current level %u", newIrql, t_irql);
  t_irql = newIrql;
}

namespace Irql {

void RequireAtMost(KIRQL max, const char* routine) {
  if (t_irql > max) Verifier::Fail("%s called at IRQL %u (at most %u allowed)", routine, t_irql, max);
}

void Set(KIRQL irql) { t_irql = irql; }

}  // namespace Irql
