// kernel32's debug output: what a module reports for a debugger to see. On the emulated machine
// it goes to stderr, and the last lines are kept for tests to read back.
#pragma once

#include <string>
#include <vector>

#include "Win/WinTypes.h"

void OutputDebugStringA(LPCSTR text);
#define OutputDebugString OutputDebugStringA

namespace UserDebug {
// The lines written since the last call (at most kKeptLines of them), oldest first.
constexpr size_t kKeptLines = 64;
std::vector<std::string> TakeOutput();
}  // namespace UserDebug
