// The version resources of modules (version.dll): a module's resource section carries its
// version block under the entry LUMO_MODULE_VERSION_ENTRY, GetFileVersionInfoA copies it out
// and VerQueryValueA finds the translation table and the string values in the copy.
#pragma once

#include <cstddef>

#include "User/Module.h"
#include "Win/WinTypes.h"

#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

struct ModuleVersionString {
  const char* Name;  // "CompanyName", "FileDescription", ...
  const char* Value;
};

// One string table, in one language and code page.
struct ModuleVersion {
  WORD Language;  // 0x0409
  WORD CodePage;  // 0x04B0
  const ModuleVersionString* Strings;
  size_t Count;
};

// What a module exports for its version block: extern "C" const ModuleVersion* LumoModuleVersion();
#define LUMO_MODULE_VERSION_ENTRY "LumoModuleVersion"
typedef const ModuleVersion* (*MODULE_VERSION_ROUTINE)();

// The bytes the module's version block takes, 0 when it has none (ERROR_RESOURCE_TYPE_NOT_FOUND)
// or the module cannot be found. `handle` is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
// Copies the block; fails with ERROR_INSUFFICIENT_BUFFER when `length` is short of its size.
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\VarFileInfo\Translation": the language and code-page words; "\StringFileInfo\LLLLCCCC\Name":
// the value's text (length in characters with its terminator). FALSE for anything else.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
