#include "misc.h"

#include "Kernel/KeClock.h"

namespace {
constexpr LONGLONG kUnitsPerMs = 10000;  // system time counts 100 ns
constexpr ULONG kSpinStepUs = 20;        // one step of the spin between clock reads
}  // namespace

void Waitms(ULONG milliseconds) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart + static_cast<LONGLONG>(milliseconds) * kUnitsPerMs;
  for (;;) {
    KeQuerySystemTime(&now);
    if (now.QuadPart >= deadline) return;
    LONGLONG leftUs = (deadline - now.QuadPart + 9) / 10;
    KeStallExecutionProcessor(leftUs < kSpinStepUs ? static_cast<ULONG>(leftUs) : kSpinStepUs);
  }
}

ULONG GetTime_ms() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // From the whole 64-bit time: taking only its low 32 bits first would wrap every 429 s at a
  // value no unsigned difference can bridge.
  return static_cast<ULONG>(now.QuadPart / kUnitsPerMs);
}

ULONG ElapsedMs(ULONG start) { return GetTime_ms() - start; }
