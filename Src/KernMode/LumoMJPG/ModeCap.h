// Continuous capture's set-up: the board's video path in its capture configuration for a
// parameter block (bridge, routing, decoder colour, JPEG codec and strip controller).
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// One field in 100-ns units, by line system.
inline constexpr ULONG MODECAP_FIELD_PERIOD_525 = 166833;
inline constexpr ULONG MODECAP_FIELD_PERIOD_625 = 200000;
inline constexpr LONG MODECAP_TIMEOUT_OFF = -1;  // CaptureTimeout while not armed

// Routing modes the capture set-up chooses (vidinout).
inline constexpr ULONG MODECAP_ROUTE_LIVE = 1;  // video-in flags bit 0: the input looped to the output
inline constexpr ULONG MODECAP_ROUTE_LOOP = 3;

// 1 done, 0 not done; `failures` receives the LUMO_FAILED_ bits of the groups that failed. The
// steps before a failing one stay done.
ULONG SetupHardwareCapture(BoardExtension* board, LumoModeParams* params, PULONG failures);
