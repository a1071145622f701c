/*
 * Formats through vsnprintf; the caller's buffer must have room for the result, up to 1025 bytes
 * with its terminator.
 */
#include <cstdarg>
#include <cstdio>

#include "User/WinUser.h"

namespace {
constexpr size_t kMaxFormatted = 1024;  // the target's limit, terminator not counted
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  if (!buffer || !format) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kMaxFormatted + 1, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf reports the untruncated length, so 3000 is returned as 1024.
  return n > static_cast<int>(kMaxFormatted) ? static_cast<int>(kMaxFormatted) : n;
}
