// Millisecond waits and time on the machine clock.
#pragma once

#include "Win/WinTypes.h"

// Spins until `milliseconds` of system time have passed, at whatever level the caller runs.
void Waitms(ULONG milliseconds);
// Milliseconds of system time, truncated to 32 bits: it wraps only after about 49 days, and a
// caller measures an interval as an unsigned difference (ElapsedMs), which stays right across
// the wrap.
ULONG GetTime_ms();
// Milliseconds since `start` (a GetTime_ms value).
ULONG ElapsedMs(ULONG start);
