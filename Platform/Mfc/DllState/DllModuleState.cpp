// The module state of the DLL this file is linked into. Built hidden into each DLL, so every
// DLL answers its own.
#include "Mfc/AfxDisp.h"

AFX_MODULE_STATE* AfxGetStaticModuleState() {
  static auto* state = new AFX_MODULE_STATE;
  return state;
}
