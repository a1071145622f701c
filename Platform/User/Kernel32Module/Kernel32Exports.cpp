// The kernel32 entries that callers look up by name (GetProcAddress) rather than link, exported
// from the KERNEL32.DLL module under their plain names. Each forwards to the stand-in.
#include "User/FileApi.h"
#include "User/Locale.h"
#include "User/VersionApi.h"

// The C++ names of the stand-in stay as they are; these C names are the module's exports.
extern "C" {
BOOL Kernel32GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                 PULARGE_INTEGER free) __asm__("GetDiskFreeSpaceExA");
BOOL Kernel32GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                               LPDWORD freeClusters, LPDWORD totalClusters) __asm__("GetDiskFreeSpaceA");
LANGID Kernel32GetUserDefaultLangID() __asm__("GetUserDefaultLangID");
BOOL Kernel32GetVersionExA(LPOSVERSIONINFOA info) __asm__("GetVersionExA");
}

BOOL Kernel32GetDiskFreeSpaceExA(LPCSTR directoryName, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                 PULARGE_INTEGER free) {
  return GetDiskFreeSpaceExA(directoryName, available, total, free);
}

BOOL Kernel32GetDiskFreeSpaceA(LPCSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                               LPDWORD freeClusters, LPDWORD totalClusters) {
  return GetDiskFreeSpaceA(rootPathName, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters);
}

LANGID Kernel32GetUserDefaultLangID() { return GetUserDefaultLangID(); }

BOOL Kernel32GetVersionExA(LPOSVERSIONINFOA info) { return GetVersionExA(info); }
