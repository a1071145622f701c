/*
 * Breaks a 100 ns time down by taking the largest unit first and passing the remainder on.
 */
#include "TimeSplit.h"

#include <algorithm>

namespace {

constexpr LONGLONG kUnitsPerMs = 10000;
constexpr LONGLONG kMsPerHour = 3600000;
constexpr LONGLONG kMsPerMinute = 60000;
constexpr LONGLONG kMsPerSecond = 1000;
constexpr LONGLONG kMostHours = 0xFFFF;

}  // namespace

void CTimeSplit::Set(LONGLONG time) {
  m_Time = time;
  const LONGLONG shown = std::max<LONGLONG>(time, 0);
  // For example 37230050007 gives 3723005 ms and a rest of 7, then 1 h, 2 min, 3 s and 5 ms.
  LONGLONG ms = shown / kUnitsPerMs;
  m_wRest = static_cast<WORD>(shown - ms * kUnitsPerMs);
  m_wHours = static_cast<WORD>(std::min(ms / kMsPerHour, kMostHours));
  ms %= kMsPerHour;
  m_wMinutes = static_cast<WORD>(ms / kMsPerMinute);
  ms %= kMsPerMinute;
  m_wSeconds = static_cast<WORD>(ms / kMsPerSecond);
  m_wMilliseconds = static_cast<WORD>(ms % kMsPerSecond);
}
