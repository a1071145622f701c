/*
 * Narrows handles to their low word and widens them back; only nonzero window handles are looked
 * up among live windows.
 */
#include "User/WowNt32.h"

#include "User/WindowTable.h"

WORD WOWHandle16(HANDLE handle, WOW_HANDLE_TYPE) { return LOWORD(reinterpret_cast<DWORD_PTR>(handle)); }

HANDLE WOWHandle32(WORD handle, WOW_HANDLE_TYPE type) {
  if (handle && (type == WOW_TYPE_HWND || type == WOW_TYPE_FULLHWND))
    if (HWND window = UserWindows::WindowOfLowWord(handle)) return window;
  return reinterpret_cast<HANDLE>(static_cast<DWORD_PTR>(handle));
}
