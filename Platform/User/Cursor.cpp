/*
 * Keeps one process-wide cursor display count, which ShowCursor steps atomically and returns
 * afterwards.
 */
#include <atomic>

#include "User/WinUser.h"

namespace {
std::atomic<int> g_displayCount{0};
}  // namespace

int ShowCursor(BOOL show) { return show ? ++g_displayCount : --g_displayCount; }

namespace UserWindows {
int CursorDisplayCount() { return g_displayCount; }
}  // namespace UserWindows
