// ProgIDs: the readable names of classes, kept under HKEY_CLASSES_ROOT beside the class ids.
#include <string>

#include "Com/OleAuto.h"
#include "User/Registry.h"
#include "Win/Strings.h"

STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  const std::string key = WinStrings::Narrow(std::u16string(lpszProgID)) + "\\CLSID";
  char text[64] = {};
  LONG size = sizeof(text) - 1;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), text, &size) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  text[sizeof(text) - 1] = 0;
  GUID clsid;
  if (!GuidFromString(std::string(text), &clsid)) return CO_E_CLASSSTRING;
  *lpclsid = clsid;
  return S_OK;
}
