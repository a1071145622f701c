/*
 * Reads and writes one registry value at a time, in the form its type code asks for. Reading tries
 * the given root first and, for the current user, the default user's profile next; both attempts
 * go through ReadOnce, which picks the layout, and QueryInto, which guards the caller's buffer.
 * The two codes for default-value text treat the value name as the name of a sub key and keep the
 * text in that key's default value. Writing mirrors these layouts.
 */
#include "RegEntry.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char kDefaultUserPrefix[] = ".DEFAULT\\";

bool IsKnownType(DWORD type) {
  switch (type) {
    case REGTYPE_PLAIN_TEXT:
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_BINARY:
    case REG_DWORD:
    case REGTYPE_DWORD_TEXT:
    case REGTYPE_STRING_SZ: return true;
    default: return false;
  }
}

bool IsTextType(DWORD type) {
  return type == REGTYPE_PLAIN_TEXT || type == REG_SZ || type == REG_EXPAND_SZ || type == REGTYPE_STRING_SZ;
}

// Queries a value into a private copy first: the caller's buffer is touched only on success,
// and a size the platform rewrote on failure never reaches the next attempt.
bool QueryInto(HKEY key, LPCSTR valueName, BYTE* buffer, DWORD room, DWORD* got, bool text) {
  std::vector<BYTE> copy(room ? room : 1);
  DWORD size = room;
  DWORD type = 0;
  if (RegQueryValueExA(key, valueName, nullptr, &type, room ? copy.data() : nullptr, &size) != ERROR_SUCCESS) return false;
  // With no room, the query is made without a buffer and succeeds by reporting the size needed;
  // this check turns that into a failure.
  if (size > room) return false;
  if (text) {
    // Stored text need not end in a zero: terminate it within the caller's room, or fail.
    bool terminated = size > 0 && copy[size - 1] == 0;
    if (!terminated) {
      // Three bytes "abc" without a zero fail in a room of 3; in a room of 4 they come back as 4
      // bytes.
      if (size >= room) return false;
      copy[size++] = 0;
    }
  }
  std::memcpy(buffer, copy.data(), size);
  *got = size;
  return true;
}

// The default value of the sub key `name` below `key`.
bool QueryDefault(HKEY key, LPCSTR name, BYTE* buffer, DWORD room, DWORD* got) {
  HKEY sub = nullptr;
  if (RegOpenKeyA(key, name, &sub) != ERROR_SUCCESS) return false;
  bool ok = QueryInto(sub, nullptr, buffer, room, got, true);
  RegCloseKey(sub);
  return ok;
}

// One attempt at one root. `size` is the room on entry and changes only on success, so a failed
// attempt leaves it fit for the next.
bool ReadOnce(HKEY root, LPCSTR subKey, LPCSTR valueName, void* buffer, DWORD type, DWORD* size) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS) return false;
  bool ok = false;
  DWORD got = 0;
  if (type == REGTYPE_PLAIN_TEXT) {
    ok = QueryDefault(key, valueName, static_cast<BYTE*>(buffer), *size, &got);
    if (ok) *size = got;
  } else if (type == REGTYPE_DWORD_TEXT) {
    char text[kRegDwordTextBytes];
    long number = 0;
    // The number is stored as decimal text, so "42" yields the 4-byte value 42. Text that does not
    // start with a number fails and leaves the buffer untouched.
    ok = QueryDefault(key, valueName, reinterpret_cast<BYTE*>(text), sizeof text, &got) &&
         std::sscanf(text, "%ld", &number) == 1;
    if (ok) {
      LONG value = static_cast<LONG>(number);
      std::memcpy(buffer, &value, sizeof value);
      *size = sizeof value;
    }
  } else {
    ok = QueryInto(key, valueName, static_cast<BYTE*>(buffer), *size, &got, IsTextType(type));
    if (ok) *size = got;
  }
  RegCloseKey(key);
  return ok;
}

bool SetDefaultText(HKEY key, LPCSTR name, const char* text, DWORD bytes) {
  HKEY sub = nullptr;
  if (RegCreateKeyA(key, name, &sub) != ERROR_SUCCESS) return false;
  bool ok = RegSetValueExA(sub, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
  RegCloseKey(sub);
  return ok;
}

}  // namespace

CRegEntry::CRegEntry(LPCSTR subKey, BOOL user, LPCSTR valueName, DWORD type)
    : m_hRoot(user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE), m_pszSubKey(subKey), m_pszValueName(valueName), m_dwType(type) {}

int RegRead(HKEY root, LPCSTR subKey, LPCSTR valueName, void* buffer, DWORD type, DWORD* size) {
  if (!IsKnownType(type) || !buffer) return 0;
  DWORD local = 0;
  // Without a size, types other than the two DWORD codes have a room of 0.
  if (!size) size = &local;
  if (type == REG_DWORD || type == REGTYPE_DWORD_TEXT) *size = sizeof(DWORD);
  DWORD room = *size;
  if (ReadOnce(root, subKey, valueName, buffer, type, size)) return 1;
  if (root != HKEY_CURRENT_USER) return 0;
  // Values the user never set may come from the default user's profile.
  char path[kRegFallbackPathBytes];
  size_t subLength = subKey ? std::strlen(subKey) : 0;
  // The prefix is 9 characters, so a sub key of 246 still fits: 9 + 246 and the terminator fill
  // the 256 bytes.
  if (sizeof kDefaultUserPrefix - 1 + subLength >= sizeof path) return 0;
  std::memcpy(path, kDefaultUserPrefix, sizeof kDefaultUserPrefix - 1);
  // Copies the terminator too; a null sub key leaves just the prefix.
  std::memcpy(path + sizeof kDefaultUserPrefix - 1, subKey ? subKey : "", subLength + 1);
  *size = room;
  return ReadOnce(HKEY_USERS, path, valueName, buffer, type, size) ? 1 : 0;
}

int RegWrite(HKEY root, LPCSTR subKey, LPCSTR valueName, const void* data, DWORD type, DWORD* size) {
  if (!IsKnownType(type) || !data) return 0;
  DWORD bytes = 0;
  if (IsTextType(type)) {
    // Looks one character past the limit, so that text of 101 or more is refused and not cut
    // short.
    size_t length = strnlen(static_cast<const char*>(data), kRegMaxText + 1);
    if (length > kRegMaxText) return 0;
    bytes = static_cast<DWORD>(length + 1);
  } else if (type == REG_BINARY) {
    bytes = size ? *size : 0;
  } else {
    bytes = sizeof(DWORD);
  }
  // Only REG_BINARY can get here with 0, when its size is missing or zero.
  if (bytes == 0) return 0;
  // Stored before the registry is touched, so the caller's size changes even if the write then
  // fails.
  if (size) *size = bytes;

  HKEY key = nullptr;
  if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS && RegCreateKeyA(root, subKey, &key) != ERROR_SUCCESS) return 0;
  bool ok = false;
  if (type == REGTYPE_PLAIN_TEXT) {
    ok = SetDefaultText(key, valueName, static_cast<const char*>(data), bytes);
  } else if (type == REGTYPE_DWORD_TEXT) {
    LONG value = 0;
    std::memcpy(&value, data, sizeof value);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    // The size reported becomes that of the text: -5 is written as "-5" with its terminator, 3
    // bytes and not 4.
    bytes = static_cast<DWORD>(n + 1);
    if (size) *size = bytes;
    ok = SetDefaultText(key, valueName, text, bytes);
  } else {
    // The module's own string code is no registry type, so it is stored as REG_SZ.
    DWORD stored = type == REGTYPE_STRING_SZ ? REG_SZ : type;
    ok = RegSetValueExA(key, valueName, 0, stored, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok ? 1 : 0;
}
