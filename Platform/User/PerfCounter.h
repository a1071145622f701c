// The high-resolution performance counter of the emulated machine. It counts machine time
// (Kernel/MachineClock.h) at 10 MHz, so one count is one 100-ns unit of the clock.
#pragma once

#include "Kernel/MachineClock.h"
#include "Win/WinTypes.h"

// FALSE with ERROR_NOT_SUPPORTED (and 0 stored) while a test has taken the counter away.
BOOL QueryPerformanceCounter(PLARGE_INTEGER count);
BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency);

namespace UserPerfCounter {

constexpr LONGLONG kFrequency = 10000000;

// A machine without a high-resolution counter (both queries fail).
void SetPresent(bool present);
// Exact mode for rate tests: counter reads stop moving the clock, so only what the test lets
// pass (a stall per transfer, a sleep) shows in the counts. Off: every read polls the clock.
void SetExactReads(bool exact);
// Both switches back to their defaults (present, polling reads).
void Reset();

}  // namespace UserPerfCounter
