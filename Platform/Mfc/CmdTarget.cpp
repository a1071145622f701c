// CCmdTarget's automation: references, the dispatch maps and IDispatch.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Mfc/AfxDisp.h"
#include "Win/Strings.h"

// Exposes a CCmdTarget to automation clients through its embedded m_xDispatch. A client turns a
// name into a DISPID with GetIDsOfNames, which searches the dispatch maps from the object's own
// class towards the base. Invoke decodes the DISPID back to the same map entry and passes it to
// InvokeProperty or InvokeMethod, which convert the VARIANTs and call through the entry's function
// pointers. MemberIdOfName and EntryOf must therefore agree on the DISPID layout. No interface is
// handed out before EnableAutomation, and references taken on the interface count on the object
// itself.
const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", sizeof(CCmdTarget), RUNTIME_CLASS(CObject), nullptr};
const CRuntimeClass* CCmdTarget::GetRuntimeClass() const { return RUNTIME_CLASS(CCmdTarget); }

namespace {
// The null name ends the list. The map scans test nothing but lpszName, so every map needs such a
// terminator.
const AFX_DISPMAP_ENTRY kNoEntries[] = {
    {nullptr, afxDispMethod, VT_EMPTY, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};
constexpr int kMapDepthShift = 16;  // DISPIDs of a base class's map carry its depth above bit 16

bool SameName(LPCSTR a, const std::string& b) {
  const size_t n = std::strlen(a);
  if (n != b.size()) return false;
  // The casts matter: tolower is undefined for negative values other than EOF, which a plain char
  // above 127 can become.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Coerces an argument to a LONG as the automation conversion rules do for the plain types.
bool CoerceToLong(const VARIANT& v, LONG* out) {
  switch (v.vt) {
    case VT_EMPTY: *out = 0; return true;
    case VT_I4: case VT_INT: *out = v.lVal; return true;
    case VT_UI4: case VT_UINT:
      if (v.ulVal > 0x7FFFFFFFu) return false;
      *out = static_cast<LONG>(v.ulVal);
      return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    case VT_R8: {
      // The limits lie half a unit outside LONG's range because rounding comes later: 2147483647.4
      // still becomes 2147483647, while 2147483647.5 would round to 2147483648 and overflow. NaN
      // fails both comparisons, so the negated form refuses it as well.
      if (!(v.dblVal >= -2147483648.5 && v.dblVal < 2147483647.5)) return false;
      *out = static_cast<LONG>(std::nearbyint(v.dblVal));  // rounds half to even, as the target
      return true;
    }
    case VT_BSTR: {
      if (!v.bstrVal) return false;
      const std::string text = WinStrings::Narrow(v.bstrVal, SysStringLen(v.bstrVal));
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(text.c_str(), &end, 10);
      // strtoll stops at the first character it cannot use, so "12x" leaves end on the x and is
      // refused. Empty text needs its own test, since end would then already be at the terminator.
      if (text.empty() || *end != 0 || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
      *out = static_cast<LONG>(value);
      return true;
    }
    default: return false;
  }
}
}  // namespace

const AFX_DISPMAP CCmdTarget::dispatchMap = {nullptr, kNoEntries};
const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const { return &CCmdTarget::dispatchMap; }

// Keeps the module state current at construction. Calls arriving from outside switch back to it,
// so an object must be made while its own module's state is current.
CCmdTarget::CCmdTarget() : m_pModuleState(AfxGetModuleState()) { m_xDispatch.m_pOwner = this; }
CCmdTarget::~CCmdTarget() = default;

void CCmdTarget::EnableAutomation() { m_bAutomation = true; }
void CCmdTarget::EnableDispatchInterface(REFIID iid) { m_iidDispatch = iid; }

// With bAddRef FALSE the caller gets no new reference: it either borrows the interface or gives up
// one it already holds.
LPDISPATCH CCmdTarget::GetIDispatch(BOOL bAddRef) {
  if (!m_bAutomation) return nullptr;
  if (bAddRef) ExternalAddRef();
  return &m_xDispatch;
}

CCmdTarget* CCmdTarget::FromIDispatch(LPDISPATCH lpDispatch) {
  // Only our own dispatch interfaces point into a CCmdTarget.
  auto* x = dynamic_cast<XDispatch*>(lpDispatch);
  return x ? x->Owner() : nullptr;
}

DWORD CCmdTarget::ExternalAddRef() { return static_cast<DWORD>(++m_dwRef); }

DWORD CCmdTarget::ExternalRelease() {
  // The count is copied first because OnFinalRelease may delete the object, after which m_dwRef
  // can no longer be read.
  const LONG left = --m_dwRef;
  if (left == 0) {
    AFX_MANAGE_STATE(m_pModuleState);
    OnFinalRelease();
  }
  return static_cast<DWORD>(left);
}

HRESULT CCmdTarget::ExternalQueryInterface(const IID* iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!m_bAutomation) return E_NOINTERFACE;
  // The extra interface ID is answered with the same IDispatch pointer. While it is still IID_NULL
  // it matches nothing, so a request for IID_NULL is refused.
  if (*iid != IID_IUnknown && *iid != IID_IDispatch && (m_iidDispatch == IID_NULL || *iid != m_iidDispatch))
    return E_NOINTERFACE;
  *ppv = static_cast<IDispatch*>(&m_xDispatch);
  ExternalAddRef();
  return S_OK;
}

// Requires an object made with new.
void CCmdTarget::OnFinalRelease() { delete this; }

// The search starts at the object's own class, so a name repeated there hides the base's. The
// DISPID joins the depth to the one-based position: the second entry of the own class is 2, the
// first entry of the direct base is (1 << 16) | 1 = 65537. Reordering a map changes its DISPIDs.
DISPID CCmdTarget::MemberIdOfName(LPCSTR name) const {
  const std::string wanted(name);
  int depth = 0;
  for (const AFX_DISPMAP* map = GetDispatchMap(); map; map = map->pBaseMap, ++depth)
    for (DISPID i = 0; map->lpEntries[i].lpszName; ++i)
      if (SameName(map->lpEntries[i].lpszName, wanted)) return (depth << kMapDepthShift) | (i + 1);
  return DISPID_UNKNOWN;
}

// Reverses MemberIdOfName: 65537 gives depth 1 and index 0, so it steps to the base map once and
// takes the first entry. An id such as 65536 gives index -1 and finds nothing.
const AFX_DISPMAP_ENTRY* CCmdTarget::EntryOf(DISPID id) const {
  if (id <= 0) return nullptr;
  int depth = id >> kMapDepthShift;
  const DISPID index = (id & 0xFFFF) - 1;
  const AFX_DISPMAP* map = GetDispatchMap();
  while (map && depth-- > 0) map = map->pBaseMap;
  if (!map || index < 0) return nullptr;
  // Walks instead of indexing because a map records no length; an index past the end meets the
  // null name first.
  for (DISPID i = 0; map->lpEntries[i].lpszName; ++i)
    if (i == index) return &map->lpEntries[i];
  return nullptr;
}

HRESULT CCmdTarget::InvokeProperty(const AFX_DISPMAP_ENTRY* entry, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   UINT* argErr) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTOPTIONAL;
    LONG written = 0;
    // Conversion comes before any store, so an unsuitable value leaves the property as it was.
    if (!CoerceToLong(params->rgvarg[0], &written)) {
      if (argErr) *argErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
    if (entry->pfnPut) {
      entry->pfnPut(this, written);
      return S_OK;
    }
    *entry->pfnProp(this) = written;
    // The change handler runs after the store and so sees the new value.
    if (entry->pfnSet) entry->pfnSet(this);
    return S_OK;
  }
  if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
  // Without a result to fill, the getter is not called. VariantClear frees what result held, so
  // the caller must pass an initialised VARIANT.
  if (result) {
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = entry->pfnGet ? entry->pfnGet(this) : *entry->pfnProp(this);
  }
  return S_OK;
}

HRESULT CCmdTarget::InvokeMethod(const AFX_DISPMAP_ENTRY* entry, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
  if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  // lpszParams holds one type byte per parameter in declaration order, so its length is the
  // parameter count.
  const UINT count = static_cast<UINT>(std::strlen(entry->lpszParams));
  if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
  std::vector<uintptr_t> words(count + 1);
  // Sized in full before the loop because words keeps pointers into these strings. They die with
  // this call, so a method that keeps the text must copy it.
  std::vector<std::string> texts(count);  // the 8-bit forms of string arguments, for the call
  for (UINT i = 0; i < count; ++i) {
    // Arguments come last first.
    const UINT slot = count - 1 - i;
    const VARIANT& v = params->rgvarg[slot];
    const BYTE type = static_cast<BYTE>(entry->lpszParams[i]);
    bool ok = true;
    switch (type) {
      case VT_I4: {
        LONG n = 0;
        ok = CoerceToLong(v, &n);
        // Going through ULONG leaves the upper half of a 64-bit word zero: -4 becomes 0xFFFFFFFC.
        words[i] = static_cast<uintptr_t>(static_cast<ULONG>(n));
        break;
      }
      case VT_I4 | VT_MFCBYREF:
        ok = v.vt == (VT_I4 | VT_BYREF);
        words[i] = reinterpret_cast<uintptr_t>(v.plVal);
        break;
      case VT_UNKNOWN:
        ok = v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH;
        words[i] = reinterpret_cast<uintptr_t>(v.punkVal);
        break;
      case VT_UNKNOWN | VT_MFCBYREF:
        ok = v.vt == (VT_UNKNOWN | VT_BYREF);
        words[i] = reinterpret_cast<uintptr_t>(v.ppunkVal);
        break;
      case VT_BSTR:
        ok = v.vt == VT_BSTR;
        if (ok && v.bstrVal) texts[i] = WinStrings::Narrow(v.bstrVal, SysStringLen(v.bstrVal));
        words[i] = reinterpret_cast<uintptr_t>(texts[i].c_str());
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) {
      // The index reported is the one in rgvarg, not the parameter's: the first of two parameters
      // is 1.
      if (argErr) *argErr = slot;
      return DISP_E_TYPEMISMATCH;
    }
  }
  const LONG r = entry->pfnCall(this, words.data());
  if (result && entry->vt != VT_EMPTY) {
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = r;
  }
  return S_OK;
}

// ---- IDispatch ----

CCmdTarget* CCmdTarget::XDispatch::Owner() { return m_pOwner; }

STDMETHODIMP CCmdTarget::XDispatch::QueryInterface(REFIID riid, void** ppv) {
  return Owner()->ExternalQueryInterface(&riid, ppv);
}
STDMETHODIMP_(ULONG) CCmdTarget::XDispatch::AddRef() { return Owner()->ExternalAddRef(); }
STDMETHODIMP_(ULONG) CCmdTarget::XDispatch::Release() { return Owner()->ExternalRelease(); }

STDMETHODIMP CCmdTarget::XDispatch::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;  // no type library is registered
  return S_OK;
}

STDMETHODIMP CCmdTarget::XDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CCmdTarget::XDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                                  DISPID* rgDispId) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
  AFX_MANAGE_STATE(Owner()->m_pModuleState);
  const std::string name = rgszNames[0] ? WinStrings::Narrow(std::u16string(rgszNames[0])) : std::string();
  rgDispId[0] = Owner()->MemberIdOfName(name.c_str());
  // The members take no named arguments.
  for (UINT i = 1; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  // Asking for argument names as well fails the whole call, yet rgDispId[0] still receives the
  // member's DISPID.
  return rgDispId[0] == DISPID_UNKNOWN || cNames > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

STDMETHODIMP CCmdTarget::XDispatch::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (!pDispParams) return E_INVALIDARG;
  CCmdTarget* target = Owner();
  AFX_MANAGE_STATE(target->m_pModuleState);
  const AFX_DISPMAP_ENTRY* entry = target->EntryOf(dispIdMember);
  if (!entry) return DISP_E_MEMBERNOTFOUND;
  if (entry->nKind == afxDispProperty) {
    if (entry->vt != VT_I4) return DISP_E_BADVARTYPE;
    return target->InvokeProperty(entry, wFlags, pDispParams, pVarResult, puArgErr);
  }
  // The flag is tested as a bit, so a call that combines DISPATCH_METHOD with DISPATCH_PROPERTYGET
  // is accepted.
  if ((wFlags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  return target->InvokeMethod(entry, pDispParams, pVarResult, puArgErr);
}
