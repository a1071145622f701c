// Calls a module's registration export the way regsvr32 does, for tests that register servers.
#pragma once

#include "Win/WinTypes.h"

namespace LumoTesting {

// Loads the module, calls its `entry` (DllRegisterServer, DllUnregisterServer) and frees it;
// E_FAIL when the module or the entry is missing.
HRESULT CallModuleExport(const char* module, const char* entry);

}  // namespace LumoTesting
