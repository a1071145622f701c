// The operating-system kind the driver records at entry: the 9x family shows system memory to
// every process at its kernel address, the NT family needs a mapping per process.
#pragma once

#include "Win/WinTypes.h"

inline constexpr ULONG LUMO_OS_WIN9X = 2;  // also 3 and 4
inline constexpr ULONG LUMO_OS_WIN9X_LAST = 4;
inline constexpr ULONG LUMO_OS_NT_FIRST = 100;
inline constexpr ULONG LUMO_OS_NT = 0x65;  // WDM 1.10 available; also 100 and 0x66

inline bool IsNtFamily(ULONG osKind) { return osKind >= LUMO_OS_NT_FIRST; }
