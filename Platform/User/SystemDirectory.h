// Where the emulated machine keeps its system modules. The module loader finds a module named
// by a path in this folder among the build's modules, as it finds one named bare.
#pragma once

#include "Win/WinTypes.h"

// Characters copied without the terminator; with a short buffer, the size needed with it.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
#define GetSystemDirectory GetSystemDirectoryA

namespace UserSystem {
inline constexpr const char* kSystemDirectory = "C:\\WINDOWS\\system32";
}  // namespace UserSystem
