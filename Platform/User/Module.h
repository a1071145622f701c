// The module loader: LoadLibraryA and friends over the shared modules of the build's module
// folder (LUMO_MODULE_DIR, from the environment or the build). Names compare case-insensitively
// and "X.DLL" finds "X.dll", "X.so" or "libX.so". A name with a folder is found only when the
// folder is the system directory (User/SystemDirectory.h) or the module folder. Modules resolve what they import from the
// platform in the host program, so they share its machine (clock, handles, devices).
//
// Fault injection: a library can be made missing (LoadLibraryA fails with ERROR_MOD_NOT_FOUND)
// and an entry of a module missing (GetProcAddress fails with ERROR_PROC_NOT_FOUND).
//
// A module's exported DllMain runs with DLL_PROCESS_ATTACH when it is first loaded (FALSE makes
// the load fail with ERROR_DLL_INIT_FAILED) and with DLL_PROCESS_DETACH when its last reference
// is freed. System modules ("kernel32") count as loaded from the start for GetModuleHandleA.
#pragma once

#include <string>

#include "Win/WinTypes.h"

struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef INT_PTR(WINAPI* FARPROC)();

HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// A module already loaded, or the program itself for nullptr.
HMODULE GetModuleHandleA(LPCSTR moduleName);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u

#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA

namespace Machine::Modules {

// The folder searched by LoadLibraryA; the default comes from LUMO_MODULE_DIR.
void SetModuleDirectory(const std::string& directory);
std::string ModuleDirectory();

void InjectMissingLibrary(const std::string& moduleName);
void InjectMissingEntry(const std::string& moduleName, const std::string& entryName);
void ClearInjections();

// Loads the driver module `moduleName` and registers its exported DriverEntry with the PnP
// manager for devices whose hardware identifier starts with `hardwareIdPrefix`. The module
// stays loaded. False (last error set) when the module or its entry is missing.
bool RegisterDriverModule(const std::string& serviceName, const std::string& moduleName,
                          const std::string& hardwareIdPrefix);

}  // namespace Machine::Modules
