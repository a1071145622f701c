// GetVersionEx of the emulated machine. It answers as Windows NT 5.1 unless a test sets
// another version (a 9x build, an older NT) to drive the callers' platform branches.
#pragma once

#include "Win/WinTypes.h"

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA OSVERSIONINFO, *POSVERSIONINFOA, *LPOSVERSIONINFOA, *LPOSVERSIONINFO;
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Fails with ERROR_INSUFFICIENT_BUFFER unless dwOSVersionInfoSize is at least the structure's size.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
#define GetVersionEx GetVersionExA

namespace UserVersion {
// Every later GetVersionEx answers with these fields (the size field is ignored).
void SetVersion(DWORD major, DWORD minor, DWORD build, DWORD platformId, const char* csdVersion = "");
void ResetVersion();
}  // namespace UserVersion
