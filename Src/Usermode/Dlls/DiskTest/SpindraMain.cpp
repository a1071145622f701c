/*
 * Attaches the library when a process loads it and detaches at unload.
 */
#include "DriveList.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) return SpindraAttach(instance);
  if (reason == DLL_PROCESS_DETACH) SpindraDetach();
  return TRUE;
}
