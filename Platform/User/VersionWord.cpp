/*
 * Packs the answer of GetVersionExA into one DWORD: NT 5.1 build 2600 gives 0x0A280105, a failed
 * query 0.
 */
#include "User/VersionWord.h"

#include "User/VersionApi.h"

DWORD GetVersion() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  DWORD build = info.dwBuildNumber & 0x7FFF;
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) build |= 0x8000;
  return (info.dwMajorVersion & 0xFF) | ((info.dwMinorVersion & 0xFF) << 8) | (build << 16);
}
