// String resources of a module: the table a module carries (its resource section) and
// LoadString, which reads it through the module's instance handle.
#pragma once

#include <cstddef>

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

struct HINSTANCE__;
// Copies string `id` of the module into the buffer, cut to bufferMax - 1 characters and
// terminated; returns the characters copied, 0 when there is no such string (the buffer then
// holds an empty string when it has room).
int LoadStringA(HINSTANCE__* instance, UINT id, LPSTR buffer, int bufferMax);
#define LoadString LoadStringA
