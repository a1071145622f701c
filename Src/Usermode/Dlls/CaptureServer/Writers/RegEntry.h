// Single registry values for the capture server, the cached file and the disk test: a value
// descriptor and two free functions that read and write one value by root, sub key, value name
// and a type code of this module's own. Missing values under HKEY_CURRENT_USER are looked for
// under HKEY_USERS\.DEFAULT before a read gives up.
#pragma once

#include "User/Registry.h"
#include "Win/WinTypes.h"

// Type codes beyond the registry's own REG_ codes (0 = the text default value of a sub key).
#define REGTYPE_PLAIN_TEXT 0u
#define REGTYPE_DWORD_TEXT 1000u
#define REGTYPE_STRING_SZ 2000u

// Longest text the string codes write, without its terminator.
constexpr DWORD kRegMaxText = 100;
// Room of the text a REGTYPE_DWORD_TEXT read takes in.
constexpr DWORD kRegDwordTextBytes = 30;
// Room of the HKEY_USERS fallback path, terminator included.
constexpr DWORD kRegFallbackPathBytes = 256;

class CRegEntry {
 public:
  // Root HKEY_CURRENT_USER when `user` is nonzero, HKEY_LOCAL_MACHINE when it is 0.
  CRegEntry(LPCSTR subKey, BOOL user, LPCSTR valueName, DWORD type);

  HKEY m_hRoot;
  LPCSTR m_pszSubKey;    // not owned
  LPCSTR m_pszValueName; // not owned
  DWORD m_dwType;
};

// 1 when the value was read into `buffer`, else 0. `size` gives the buffer's bytes and receives
// the bytes read; NULL suits REG_DWORD and REGTYPE_DWORD_TEXT, whose size is 4. Text values
// always come back terminated within the buffer (a text that does not fit fails).
int RegRead(HKEY root, LPCSTR subKey, LPCSTR valueName, void* buffer, DWORD type, DWORD* size);
// 1 when the value was written, else 0. The size written is stored through `size` when given;
// REG_BINARY takes its byte count from it.
int RegWrite(HKEY root, LPCSTR subKey, LPCSTR valueName, const void* data, DWORD type, DWORD* size);
