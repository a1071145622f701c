// Small registry helpers of the library: the configuration key paths, hexadecimal text and a
// one-shot value read.
#include <cstdio>

#include "BoardAccess.h"

// Slots count from 0 and the board keys from 1, so slot 0 opens the key numbered 1; slot -1
// selects the main key.
void FormatConfigKey(int slot, char* buffer) {
  if (slot == -1)
    std::snprintf(buffer, LUMO_CONFIG_KEY_SIZE, "%s", LUMO_MAIN_KEY);
  else
    std::snprintf(buffer, LUMO_CONFIG_KEY_SIZE, LUMO_BOARD_CONFIG_KEY_FORMAT, slot + 1);
}

BOOL ParseHex(const char* text, UINT maxLen, DWORD* value) {
  *value = 0;
  if (!text || !*text) return FALSE;
  // Reaching maxLen ends the number without an error: "1234zz" with a limit of 4 gives 0x1234.
  for (UINT i = 0; i < maxLen && text[i] != '\0'; ++i) {
    const char c = text[i];
    DWORD digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<DWORD>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<DWORD>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<DWORD>(c - 'A' + 10);
    else
      return FALSE;
    *value = *value * 16 + digit;
  }
  return TRUE;
}

BOOL ReadRegistryValue(HKEY root, const char* subkey, const char* valueName, void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  // The query reads the buffer's size from here. A longer value makes it fail, and the caller gets
  // FALSE; a shorter one succeeds and fills only its own bytes.
  DWORD bytes = size;
  const LSTATUS status = RegQueryValueExA(key, valueName, nullptr, nullptr, static_cast<LPBYTE>(data), &bytes);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}
