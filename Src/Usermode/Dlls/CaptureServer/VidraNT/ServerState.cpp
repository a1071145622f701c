/*
 * Holds the server's state, closed at first, and the engine check.
 */
#include "ServerState.h"

#include "CaptureEngine.h"

std::atomic<LONG> g_ServerState{SERVER_CLOSED};

bool ServerHasEngine() { return g_ServerState.load() != SERVER_CLOSED && g_pCaptureEngine != nullptr; }
