/*
 * Answers kernel time queries and stalls from the machine clock, in 100-ns units. The tick count
 * is that time divided by 100,000, so 250,000 units give tick 2.
 */
#include "Kernel/KeClock.h"

#include "Kernel/MachineClock.h"

namespace {
// The clock interrupt of the target ticks every 10 ms.
constexpr ULONG kTimeIncrement = 100000;
}  // namespace

void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = Machine::Poll(); }

void KeStallExecutionProcessor(ULONG microseconds) {
  Machine::Stall(static_cast<Machine::Time>(microseconds) * Machine::kMicrosecond);
}

void KeQueryTickCount(PLARGE_INTEGER tickCount) { tickCount->QuadPart = Machine::Poll() / kTimeIncrement; }

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }
