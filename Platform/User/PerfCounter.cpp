/*
 * Answers the performance counter queries from the machine clock, with two switches that take the
 * counter away or make reads leave the clock still.
 */
#include "User/PerfCounter.h"

#include <atomic>

#include "User/WinBase.h"

namespace {

// Atomic, since one thread may set the switches while others read the counter.
std::atomic<bool> g_present{true};
std::atomic<bool> g_exact{false};

}  // namespace

// Null is refused before the switch is looked at, because the missing-counter path stores 0
// through the pointer.
BOOL QueryPerformanceCounter(PLARGE_INTEGER count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!g_present) {
    count->QuadPart = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // One count per 100-ns unit: the clock's own unit, no scaling error.
  count->QuadPart = g_exact ? Machine::Peek() : Machine::Poll();
  return TRUE;
}

BOOL QueryPerformanceFrequency(PLARGE_INTEGER frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (!g_present) {
    frequency->QuadPart = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  frequency->QuadPart = UserPerfCounter::kFrequency;
  return TRUE;
}

namespace UserPerfCounter {

void SetPresent(bool present) { g_present = present; }
void SetExactReads(bool exact) { g_exact = exact; }
void Reset() {
  g_present = true;
  g_exact = false;
}

}  // namespace UserPerfCounter
