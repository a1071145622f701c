/*
 * Asks GetVersionEx for the platform; a failed call counts as not NT.
 */
#include "KivLibrary.h"

#include "User/VersionApi.h"

BOOL RunsOnWindowsNT() {
  OSVERSIONINFO info{};
  info.dwOSVersionInfoSize = sizeof(info);
  return GetVersionEx(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}
