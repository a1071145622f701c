/*
 * Allocates and measures length-prefixed strings and manages what a VARIANT owns. The string
 * functions all rest on the block laid out by SysAllocStringLen, so a BSTR goes back through
 * SysFreeString and not through free on the text pointer. Clearing and copying variants build on
 * those functions.
 */
#include "Com/OleAuto.h"

#include <cstdlib>
#include <cstring>

namespace {

DWORD* LengthOf(BSTR s) { return reinterpret_cast<DWORD*>(s) - 1; }

}  // namespace

STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  const size_t bytes = static_cast<size_t>(ui) * sizeof(OLECHAR);
  // Prefix, characters and terminator share one block: ui = 3 gives 4 + 6 + 2 = 12 bytes, with the
  // text at offset 4 and a stored length of 6.
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  *reinterpret_cast<DWORD*>(block) = static_cast<DWORD>(bytes);
  auto* text = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
  if (strIn)
    std::memcpy(text, strIn, bytes);
  else
    std::memset(text, 0, bytes);
  text[ui] = 0;
  return text;
}

STDAPI_(BSTR) SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::char_traits<OLECHAR>::length(psz)));
}

STDAPI_(void) SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(LengthOf(bstrString));
}

STDAPI_(UINT) SysStringByteLen(BSTR bstr) { return bstr ? *LengthOf(bstr) : 0; }
STDAPI_(UINT) SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

STDAPI_(void) VariantInit(VARIANTARG* pvarg) {
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

STDAPI VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  switch (pvarg->vt) {
    case VT_BSTR:
      SysFreeString(pvarg->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (pvarg->punkVal) pvarg->punkVal->Release();
      break;
    // By-reference types land here too: VT_UNKNOWN | VT_BYREF is 0x400D and matches no case, so
    // the pointer is not released.
    default:
      break;
  }
  VariantInit(pvarg);
  return S_OK;
}

STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  VARIANT copy = *pvargSrc;
  if (copy.vt == VT_BSTR && copy.bstrVal) {
    // Copies by the stored length, so zeros inside the string survive.
    copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
    copy.punkVal->AddRef();
  }
  // Cleared last, so a failed allocation leaves the destination as it was and a variant can be
  // copied onto itself.
  VariantClear(pvargDest);
  *pvargDest = copy;
  return S_OK;
}
