// wow32's handle conversion between the 16-bit and 32-bit forms of a handle, as a driver of the
// 9x family calls it. A 16-bit handle is the low word of the 32-bit one; a window handle comes
// back as the live window with that low word.
#pragma once

#include "User/WinUser.h"
#include "Win/WinTypes.h"

typedef enum _WOW_HANDLE_TYPE {
  WOW_TYPE_HWND,
  WOW_TYPE_HMENU,
  WOW_TYPE_HDWP,
  WOW_TYPE_HDROP,
  WOW_TYPE_HDC,
  WOW_TYPE_HFONT,
  WOW_TYPE_HMETAFILE,
  WOW_TYPE_HRGN,
  WOW_TYPE_HBITMAP,
  WOW_TYPE_HBRUSH,
  WOW_TYPE_HPALETTE,
  WOW_TYPE_HPEN,
  WOW_TYPE_HACCEL,
  WOW_TYPE_HTASK,
  WOW_TYPE_FULLHWND
} WOW_HANDLE_TYPE;

WORD WOWHandle16(HANDLE handle, WOW_HANDLE_TYPE type);
// A window handle whose window is gone, and every other type, comes back zero-extended.
HANDLE WOWHandle32(WORD handle, WOW_HANDLE_TYPE type);
