// The window table shared by the window, class, message, dialog and painting modules of this
// folder.
#pragma once

#include "User/WinUser.h"

namespace UserWindows {
// The thread that owns a live window; false when the handle is not a window.
bool OwnerOf(HWND hwnd, DWORD* threadId);
// Makes sure the thread has a message queue.
void EnsureQueue(DWORD threadId);

// A registered class by name (any case); false when there is none.
bool FindClass(LPCSTR className, WNDCLASSA* windowClass);

// The window's procedure with the message, or DefWindowProcA when it has none; 0 with
// ERROR_INVALID_WINDOW_HANDLE for a handle that is not a window.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// ShowWindow and IsWindowVisible of any window; false when the handle is not a window.
bool Show(HWND hwnd, int command, bool* wasVisible);
bool Visible(HWND hwnd);
// The negative slots of SetWindowLongPtr and GetWindowLongPtr; false (last error set) for a
// handle that is not a window or a slot that does not exist.
bool SetLong(HWND hwnd, int index, LONG_PTR value, LONG_PTR* previous);
bool GetLong(HWND hwnd, int index, LONG_PTR* value);
// The background brush of the window's class, or NULL.
HBRUSH ClassBrush(HWND hwnd);

// The area to paint grows by `rect` (NULL: the whole client area), clipped to the client area.
bool AddInvalid(HWND hwnd, const RECT* rect, bool erase);
// Takes the area to paint (an empty rectangle when there is none) and clears it.
bool TakeInvalid(HWND hwnd, RECT* rect, bool* erase);
// A window of the thread with something to paint (only `hwnd` when it is given), or NULL.
HWND FirstToPaint(DWORD threadId, HWND hwnd);
// The live window whose handle has that low word, or NULL.
HWND WindowOfLowWord(WORD handle);
}  // namespace UserWindows
