/*
 * Turns one registry subkey of a filter category into a moniker that can be named, compared and
 * bound. The moniker stores just the category and the subkey's name, and works out the key path
 * and display name from them on each call. Binding to storage returns a property bag over the
 * key's values; binding to the object reads the class id through such a bag and creates that
 * class. The bag opens and closes the key within each read or write, so it keeps no handle and
 * sees the registry as it is at that moment.
 */
#include "DirectShow/DevEnum/DeviceMoniker.h"

#include <cstring>
#include <functional>
#include <vector>

#include "DirectShow/StrmIf.h"
#include "User/Registry.h"
#include "Win/Strings.h"

namespace {

// {4315D437-5B8C-11D0-BD3B-00A0C911CE86}: the device moniker's class.
constexpr CLSID kDeviceMonikerClass = {0x4315D437, 0x5B8C, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

}  // namespace

STDMETHODIMP CRegistryPropertyBag::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CRegistryPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) {
  if (!pszPropName || !pVar) return E_POINTER;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, m_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return E_FAIL;
  const std::string name = WinStrings::Narrow(pszPropName);
  DWORD type = 0, size = 0;
  // The first query has no buffer and only learns the type and size; the second fetches the data.
  LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  // The extra zero byte ends a string that was stored without its terminator: "abc" stored as 3
  // bytes gets a 4-byte buffer. It also keeps the buffer from being empty for a value of size 0.
  std::vector<BYTE> data(size + 1, 0);
  if (status == ERROR_SUCCESS) status = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return E_FAIL;
  // The type on entry is the caller's request, so pVar must be initialised. VT_EMPTY accepts
  // either kind; otherwise the type must match, as nothing is converted: asking for VT_BSTR on a
  // REG_DWORD value gives E_FAIL.
  const VARTYPE wanted = pVar->vt;
  if (type == REG_SZ && (wanted == VT_EMPTY || wanted == VT_BSTR)) {
    const std::u16string text = WinStrings::Widen(reinterpret_cast<const char*>(data.data()));
    pVar->vt = VT_BSTR;
    pVar->bstrVal = SysAllocString(text.c_str());
    return pVar->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  if (type == REG_DWORD && size == sizeof(DWORD) && (wanted == VT_EMPTY || wanted == VT_I4)) {
    pVar->vt = VT_I4;
    std::memcpy(&pVar->lVal, data.data(), sizeof(DWORD));
    return S_OK;
  }
  return E_FAIL;
}

STDMETHODIMP CRegistryPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  if (!pszPropName || !pVar) return E_POINTER;
  HKEY key = nullptr;
  // Creates the key if it is not there yet, so a bag can fill in a new instance; Read fails on a
  // missing key.
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, m_key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return E_FAIL;
  const std::string name = WinStrings::Narrow(pszPropName);
  // Stays an error for variant types that neither branch handles, so those end in E_FAIL.
  LSTATUS status = ERROR_INVALID_PARAMETER;
  if (pVar->vt == VT_BSTR) {
    const std::string text = WinStrings::Narrow(pVar->bstrVal ? pVar->bstrVal : u"");
    // The stored size includes the terminator: "abc" is written as 4 bytes.
    status = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
  } else if (pVar->vt == VT_I4) {
    status = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pVar->lVal), 4);
  }
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

CDeviceMoniker::CDeviceMoniker(const CLSID& category, std::string instance)
    : CUnknown("Device moniker", nullptr), m_category(category), m_instance(std::move(instance)) {}

// For an instance "Foo" this gives CLSID\{category}\Instance\Foo. It must agree with the path
// CSystemDeviceEnum enumerates, or monikers would name keys that do not exist.
std::string CDeviceMoniker::KeyPath() const { return "CLSID\\" + GuidToString(m_category) + "\\Instance\\" + m_instance; }

STDMETHODIMP CDeviceMoniker::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDeviceMoniker::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = kDeviceMonikerClass;
  return S_OK;
}

STDMETHODIMP CDeviceMoniker::BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) {
  if (!ppvResult) return E_POINTER;
  *ppvResult = nullptr;
  // This bag lives on the stack and is called directly; no reference to it may be handed out,
  // since a last release would delete it.
  CRegistryPropertyBag bag(KeyPath());
  VARIANT value;
  VariantInit(&value);
  // Asking for a string makes Read refuse a "CLSID" value of another type, so bstrVal is valid
  // once Read succeeds.
  value.vt = VT_BSTR;
  if (FAILED(bag.Read(u"CLSID", &value, nullptr))) return MK_E_NOOBJECT;
  CLSID clsid;
  const HRESULT parsed = CLSIDFromString(value.bstrVal, &clsid);
  // Frees the string before the parse result is tested, so both outcomes release it.
  VariantClear(&value);
  if (FAILED(parsed)) return MK_E_NOOBJECT;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
}

STDMETHODIMP CDeviceMoniker::BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) {
  if (!ppvObj) return E_POINTER;
  *ppvObj = nullptr;
  if (riid != IID_IPropertyBag) return E_NOINTERFACE;
  auto* bag = new CRegistryPropertyBag(KeyPath());
  // A new object starts with a count of zero. This reference keeps it alive during the query,
  // which raises the count from 1 to 2; the release below leaves the caller's one, or deletes the
  // bag if the query failed.
  bag->NonDelegatingAddRef();
  const HRESULT hr = bag->NonDelegatingQueryInterface(riid, ppvObj);
  bag->NonDelegatingRelease();
  return hr;
}

STDMETHODIMP CDeviceMoniker::Enum(BOOL, IEnumMoniker** ppenumMoniker) {
  if (!ppenumMoniker) return E_POINTER;
  *ppenumMoniker = nullptr;  // a simple moniker has no parts
  return S_OK;
}

// Compares display names, so it also works against monikers of other classes. The match is exact,
// including case.
STDMETHODIMP CDeviceMoniker::IsEqual(IMoniker* pmkOtherMoniker) {
  if (!pmkOtherMoniker) return E_INVALIDARG;
  LPOLESTR mine = nullptr, theirs = nullptr;
  if (FAILED(GetDisplayName(nullptr, nullptr, &mine))) return S_FALSE;
  const HRESULT got = pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &theirs);
  const bool same = SUCCEEDED(got) && std::u16string(mine) == std::u16string(theirs);
  CoTaskMemFree(mine);
  if (SUCCEEDED(got)) CoTaskMemFree(theirs);
  return same ? S_OK : S_FALSE;
}

// Built from the category and instance, as the display name is, so equal device monikers hash
// alike. std::hash may give other values in another run, so the result should not be stored.
STDMETHODIMP CDeviceMoniker::Hash(DWORD* pdwHash) {
  if (!pdwHash) return E_POINTER;
  *pdwHash = static_cast<DWORD>(std::hash<std::string>{}(KeyPath()));
  return S_OK;
}

STDMETHODIMP CDeviceMoniker::GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) {
  if (!ppszDisplayName) return E_POINTER;
  const std::u16string name = WinStrings::Widen("@device:sw:" + GuidToString(m_category) + "\\" + m_instance);
  return AMGetWideString(name.c_str(), ppszDisplayName);
}

STDMETHODIMP CDeviceMoniker::IsSystemMoniker(DWORD* pdwMksys) {
  if (!pdwMksys) return E_POINTER;
  *pdwMksys = MKSYS_NONE;
  // S_FALSE is the answer "no" here, not a failure.
  return S_FALSE;
}
