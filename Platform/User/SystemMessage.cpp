/*
 * Looks up a fixed English text for a Win32 code and copies it whole into the caller's buffer.
 * FormatMessageA checks flags and buffer, then language, code and size; the first check to fail
 * sets the last error and returns 0 with the buffer untouched. The table is constant, so lookups
 * need no lock.
 */
#include "User/SystemMessage.h"

#include <cstring>

#include "User/WinBase.h"

namespace {

struct SystemText {
  DWORD code;
  const char* text;
};

// System texts end in CR LF, as the target's message table has them.
constexpr SystemText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command.\r\n"},
    {ERROR_WRITE_FAULT, "The system cannot write to the device.\r\n"},
    {ERROR_READ_FAULT, "The system cannot read from the device.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {82, "The directory or file cannot be created.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly.\r\n"},
};

const char* Find(DWORD code) {
  for (const SystemText& t : kTexts)
    if (t.code == code) return t.text;
  return nullptr;
}

// Only the primary language counts, so English of any region passes: 0x0409 reduces to 0x09, while
// 0x0407 reduces to 0x07 and is refused.
bool NeutralOrEnglish(DWORD languageId) {
  WORD primary = PRIMARYLANGID(languageId);
  return languageId == 0 || primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

}  // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size, void*) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER would make buffer the address of a pointer, so it cannot be
  // served by the copy below. Flags not tested here are ignored.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) ||
      !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!NeutralOrEnglish(languageId)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char* text = Find(messageId);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  size_t n = strlen(text);
  // Texts are not cut: "Access is denied." with its CR LF has 19 characters, so size 19 fails and
  // size 20 returns 19.
  if (n + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, text, n + 1);
  return static_cast<DWORD>(n);
}
