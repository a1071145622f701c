// A duration split into hours, minutes, seconds and milliseconds for display.
#pragma once

#include "Win/WinTypes.h"

class CTimeSplit {
 public:
  CTimeSplit() = default;
  explicit CTimeSplit(LONGLONG time) { Set(time); }

  // `time` in 100 ns. A negative time shows as none; hours beyond what the field holds stay at
  // its largest value.
  void Set(LONGLONG time);

  LONGLONG m_Time = 0;
  WORD m_wHours = 0;
  WORD m_wMinutes = 0;
  WORD m_wSeconds = 0;
  WORD m_wMilliseconds = 0;
  WORD m_wRest = 0;  // below one millisecond, in 100 ns
};
