// String resources of a module: the table a module carries (its resource section, found in a
// loaded module under the entry LUMO_MODULE_RESOURCES_ENTRY) and LoadString, which reads it
// through the module's instance handle.
#pragma once

#include <cstddef>
#include <string>

#include "User/Module.h"
#include "Win/WinTypes.h"

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

struct StringResource {
  UINT Id;
  const char* Text;
};

struct StringTable {
  const StringResource* Entries;
  size_t Count;
};

// What a module exports for its resources: extern "C" const StringTable* LumoModuleResources();
#define LUMO_MODULE_RESOURCES_ENTRY "LumoModuleResources"
typedef const StringTable* (*MODULE_RESOURCES_ROUTINE)();

// Copies string `id` of the module into the buffer, cut to bufferMax - 1 characters and
// terminated; returns the characters copied, 0 when there is no such string (the buffer then
// holds an empty string).
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax);
#define LoadString LoadStringA

namespace UserResources {
// A module linked into the program itself (unit tests link a deliverable's objects directly):
// an instance handle whose string resources are `strings`. The same name answers the same handle.
HINSTANCE AddLinkedModule(const std::string& name, const StringTable* strings);
}  // namespace UserResources
