// GUIDs as the target lays them out (16 bytes, the first three fields little-endian).
#pragma once

#include <string>

#include "Win/WinTypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID IID, CLSID, *LPGUID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))
#define IsEqualCLSID(a, b) ((a) == (b))

// Text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (the registry's form). Parsing takes the
// hexadecimal digits in either case and the braces as optional; anything else fails.
bool GuidFromString(const std::string& text, GUID* guid);
bool GuidFromString(const std::u16string& text, GUID* guid);
// Upper-case digits with braces.
std::string GuidToString(const GUID& guid);
std::u16string GuidToWideString(const GUID& guid);
