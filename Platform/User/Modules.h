// The module loader of the emulated machine: the system modules it holds itself ("kernel32")
// and the project's deliverables, loaded by name from the build's module folder (a real shared
// object, so exports cross a real module boundary). Loading a deliverable runs its DllMain with
// DLL_PROCESS_ATTACH; the last FreeLibrary runs it with DLL_PROCESS_DETACH.
#pragma once

#include <string>

#include "User/Resources.h"
#include "Win/WinTypes.h"

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
// The generic entry type; void() so that callers' casts to the real type need no detour.
typedef void(WINAPI* FARPROC)();

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

typedef BOOL(WINAPI* DLLMAIN_ROUTINE)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Names compare without case; ".dll" may be left out. NULL with ERROR_MOD_NOT_FOUND when there
// is no such module, ERROR_DLL_INIT_FAILED when its DllMain refused.
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// A module already loaded (system modules always are); NULL names the program itself.
HMODULE GetModuleHandleA(LPCSTR name);
// NULL with ERROR_PROC_NOT_FOUND when the module has no such export.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA

// What a deliverable provides for the loader beside its exports: its string resources.
// extern "C" const StringTable* LumoModuleResources();
#define LUMO_MODULE_RESOURCES_ENTRY "LumoModuleResources"
typedef const StringTable* (*MODULE_RESOURCES_ROUTINE)();

namespace UserModules {

// A module linked into the program itself (unit tests link a deliverable's objects directly):
// it gets an instance handle whose string resources are `strings` (may be NULL). Registering
// the same name again answers the same handle.
HINSTANCE AddLinkedModule(const std::string& name, const StringTable* strings);
// The string resources of a loaded module, or nullptr.
const StringTable* ResourcesOf(HINSTANCE instance);

// Fault switches: a system export that the module does not have (as on an older platform),
// and a module that cannot be found.
void HideSystemExport(const std::string& module, const std::string& entry, bool hidden);
void FailLoads(const std::string& module, bool fail);
void ResetFaults();
// Modules loaded with LoadLibrary and not yet freed (deliverables only).
size_t CountLoaded();

}  // namespace UserModules
