// The braces text form of GUIDs, as the registry and the COM interfaces carry it.
#include <cstring>

#include "Com/ObjBase.h"

namespace {
constexpr int kGuidChars = 39;  // with the terminator
}

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (!lpsz || cchMax < kGuidChars) return 0;
  const std::u16string text = GuidToWideString(rguid);
  std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return static_cast<int>(text.size() + 1);
}

STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = GUID_NULL;
    return S_OK;
  }
  const std::u16string text(lpsz);
  GUID parsed;
  if (text.size() != kGuidChars - 1 || text.front() != u'{' || text.back() != u'}' || !GuidFromString(text, &parsed))
    return CO_E_CLASSSTRING;
  *pclsid = parsed;
  return S_OK;
}

STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) { return CLSIDFromString(lpsz, lpiid); }
