// Module states and the application lock.
#include "Mfc/AfxDisp.h"

namespace {
// Tracks the current module state of each thread, falling back to the application's state when
// none is set. AFX_MAINTAIN_STATE2 swaps a state in and restores the previous one. The object
// count and factory list behind the unload answer are those of whichever state is current.
thread_local AFX_MODULE_STATE* t_current = nullptr;
}  // namespace

AFX_MODULE_STATE* AfxGetAppModuleState() {
  static auto* state = new AFX_MODULE_STATE;
  return state;
}

AFX_MODULE_STATE* AfxGetModuleState() { return t_current ? t_current : AfxGetAppModuleState(); }

HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

// Scopes must end in reverse order of creation, as locals do, or a stale state is restored.
AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : m_pPrevious(t_current) { t_current = state; }
AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() { t_current = m_pPrevious; }

void AfxOleLockApp() { ++AfxGetModuleState()->m_nObjectCount; }
void AfxOleUnlockApp() { --AfxGetModuleState()->m_nObjectCount; }

BOOL AfxOleCanExitApp() {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  if (state->m_nObjectCount.load() != 0) return FALSE;
  for (COleObjectFactory* f = state->m_pFactoryFirst; f; f = f->m_pNextFactory)
    if (f->LockCount() != 0) return FALSE;
  return TRUE;
}
