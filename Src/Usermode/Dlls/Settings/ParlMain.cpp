/*
 * Ties the library's setup and cleanup to process attach and detach.
 */
#include "Parl.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return ParlAttach(instance);
  if (reason == DLL_PROCESS_DETACH) ParlDetach();
  return TRUE;
}
