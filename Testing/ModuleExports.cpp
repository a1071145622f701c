/*
 * Looks a registration export up by name and calls it while the module is loaded; the module is
 * freed only after the call returns.
 */
#include "Testing/ModuleExports.h"

#include "Com/ObjBase.h"
#include "User/Module.h"

namespace LumoTesting {

HRESULT CallModuleExport(const char* module, const char* entry) {
  HMODULE m = LoadLibraryA(module);
  if (!m) return E_FAIL;
  auto routine = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, entry)));
  const HRESULT hr = routine ? routine() : E_FAIL;
  FreeLibrary(m);
  return hr;
}

}  // namespace LumoTesting
