// The window table shared by the window and message modules of this folder.
#pragma once

#include "User/WinUser.h"

namespace UserWindows {
// The thread that owns a live window; false when the handle is not a window.
bool OwnerOf(HWND hwnd, DWORD* threadId);
// Makes sure the thread has a message queue.
void EnsureQueue(DWORD threadId);
}  // namespace UserWindows
