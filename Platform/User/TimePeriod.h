// The multimedia timer resolution of the emulated machine (timeBeginPeriod/timeEndPeriod).
// The machine clock has no coarser tick to refine, so the calls only keep the books the real
// platform keeps: every end must match an earlier begin of the same period.
#pragma once

#include "Win/WinTypes.h"

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

// Periods from 1 ms up to 1000000 ms are accepted.
MMRESULT timeBeginPeriod(UINT periodMs);
// TIMERR_NOCANDO (and a verifier report) for a period that was not begun.
MMRESULT timeEndPeriod(UINT periodMs);

namespace UserTimePeriod {
// Periods begun and not yet ended, machine-wide (0 when every begin was matched).
int ActiveCount();
// The smallest active period in ms, 0 when none is active.
UINT CurrentResolution();
}  // namespace UserTimePeriod
