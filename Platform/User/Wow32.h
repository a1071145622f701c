// wow32's handle conversion between 32-bit handles and the 16-bit handles of the Windows 95/98
// user and GDI heaps: on that family a 32-bit window handle is its 16-bit handle, widened.
#pragma once

#include <cstdint>

#include "Win/WinTypes.h"

enum WOW_HANDLE_TYPE { WOW_TYPE_HWND, WOW_TYPE_HMENU, WOW_TYPE_HDWP, WOW_TYPE_HDROP, WOW_TYPE_HDC, WOW_TYPE_HFONT };

inline WORD WOWHandle16(HANDLE handle, WOW_HANDLE_TYPE) {
  return static_cast<WORD>(reinterpret_cast<uintptr_t>(handle));
}

inline HANDLE WOWHandle32(WORD handle, WOW_HANDLE_TYPE) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)); }
