/*
 * Copies the fixed system directory path, 19 characters long, so the buffer needs 20 bytes.
 */
#include "User/SystemDirectory.h"

#include <cstring>

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  const UINT length = static_cast<UINT>(std::strlen(UserSystem::kSystemDirectory));
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, UserSystem::kSystemDirectory, length + 1);
  return length;
}
