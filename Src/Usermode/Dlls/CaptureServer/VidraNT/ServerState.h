// The process-wide state of the capture server, shared by every automation object of the
// process together with g_pCaptureEngine, and the results its members give.
#pragma once

#include <atomic>

#include "Win/WinTypes.h"

enum ServerState : LONG {
  SERVER_CLOSED = 1,
  SERVER_OPEN = 2,
  SERVER_CAPTURING = 3,
  SERVER_STOPPING = 4,
};

extern std::atomic<LONG> g_ServerState;

// Member results: 0 success, or one of these; other negative values are the writer's or the
// capture library's, passed through.
inline constexpr LONG CAPERR_STATE = -1;
inline constexpr LONG CAPERR_NOTSUPPORTED = -2;
inline constexpr LONG CAPERR_BADARG = -3;
inline constexpr LONG CAPERR_RANGE = -5;
inline constexpr LONG CAPERR_ALREADYOPEN = -6;
inline constexpr LONG CAPERR_DLGLOAD = -12;
inline constexpr LONG CAPERR_LEVELMETER = -14;

// True while the server is open (or capturing, or stopping) with an engine.
bool ServerHasEngine();
