// Interrupt request levels, tracked per thread. Stand-ins check them (a registry call above
// PASSIVE_LEVEL, a timed wait at DISPATCH_LEVEL...) and report a broken rule to the verifier.
#pragma once

#include "Win/WinTypes.h"

typedef UCHAR KIRQL, *PKIRQL;

#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define DEVICE_LEVEL_BASE 3  // interrupt objects run their service routine at or above this
#define HIGH_LEVEL 31

KIRQL KeGetCurrentIrql();
// Raise and lower the calling thread's level. Lowering above the current level, or raising
// below it, breaks the rule.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

namespace Irql {
// Reports a broken rule unless the calling thread runs at most at `max`.
void RequireAtMost(KIRQL max, const char* routine);
// Sets the level without rule checks (for the stand-ins that model a processor switch).
void Set(KIRQL irql);
}  // namespace Irql
