// The playback filter's starting block and its driver-information query.
#pragma once

#include "BoardAccess.h"

// PAL at 768 x 576 with the field order the capture filter stored, as the output starts.
void DefaultPlayModeParams(LumoParamsBlock* params, const LumoDriverInfo* info, LONG* fieldOrder, LONG* fieldMode,
                           DWORD* usPerFrame, DWORD flags);
// The library's query without its result: an older driver may not answer it, and then the
// block stays at its preset size with version 0.
HRESULT GetDriverInfoNoCheck(HANDLE device, LumoDriverInfo* info);
