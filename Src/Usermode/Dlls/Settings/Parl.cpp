#include "Parl.h"

#include "Language.h"
#include "User/FileApi.h"
#include "User/WinBase.h"
#include "User/WinUser.h"

namespace {
HINSTANCE g_ParlInstance = nullptr;
constexpr int kMessageChars = 256;
}  // namespace

BOOL ParlAttach(HINSTANCE instance) {
  g_ParlInstance = instance;
  g_Language.Init();
  return TRUE;
}

void ParlDetach() { g_ParlInstance = nullptr; }

BOOL WINAPI GetRegStringValue(HKEY root, LPCSTR keyPath, LPCSTR subKeyPath, LPCSTR valueName, LPSTR buffer,
                              DWORD bufferSize) {
  if (!buffer || bufferSize == 0) return FALSE;
  HKEY key = nullptr;
  // Reading needs read access only: full access is refused to ordinary users on the machine key.
  if (RegOpenKeyExA(root, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  HKEY subKey = nullptr;
  BOOL ok = FALSE;
  if (RegOpenKeyExA(key, subKeyPath, 0, KEY_QUERY_VALUE, &subKey) == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = bufferSize;
    if (RegQueryValueExA(subKey, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) == ERROR_SUCCESS) {
      // A stored text need not end in a zero: terminate it in the caller's room, or fail.
      if (size > 0 && buffer[size - 1] == '\0') {
        ok = TRUE;
      } else if (size < bufferSize) {
        buffer[size] = '\0';
        ok = TRUE;
      }
    }
    RegCloseKey(subKey);
  }
  RegCloseKey(key);
  return ok;
}

DWORD WINAPI TranslateAsciiString(DWORD) {
  HANDLE file = CreateFileA(kTranslationFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    char text[kMessageChars];
    LoadStringA(g_ParlInstance, IDS_TRANSLATION_FILE_MISSING, text, sizeof text);
    MessageBoxA(nullptr, text, "Error", MB_OK);
    return 0;
  }
  CloseHandle(file);
  return 0;
}
