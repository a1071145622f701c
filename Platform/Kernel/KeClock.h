// Kernel time routines on the machine clock.
#pragma once

#include "Win/WinTypes.h"

// 100-ns units. Each call moves simulated time a little, so polling loops end.
void KeQuerySystemTime(PLARGE_INTEGER currentTime);
// Busy-waits `microseconds` of machine time.
void KeStallExecutionProcessor(ULONG microseconds);
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
