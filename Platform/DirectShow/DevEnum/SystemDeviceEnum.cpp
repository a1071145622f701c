// DEVENUM.DLL: the system device enumerator over HKCR\CLSID\{category}\Instance.
#include <string>
#include <vector>

#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/BaseClasses/ListEnum.h"
#include "DirectShow/DevEnum.h"
#include "DirectShow/DevEnum/DeviceMoniker.h"
#include "User/Registry.h"

namespace {

// Lists a category by reading its Instance subkeys afresh on every call and wrapping each in a
// moniker. It keeps no state between calls, so newly registered filters show up in the next
// enumerator.
class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
 public:
  explicit CSystemDeviceEnum(LPUNKNOWN outer) : CUnknown("System device enumerator", outer) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT*) { return new CSystemDeviceEnum(outer); }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD) override {
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    std::vector<IMoniker*> monikers;
    HKEY key = nullptr;
    const std::string path = "CLSID\\" + GuidToString(clsidDeviceClass) + "\\Instance";
    // A missing key counts as an empty category, not as an error. Both end in S_FALSE, which
    // passes SUCCEEDED, so callers must check for S_OK before using the enumerator.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
      char name[256];
      for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) {
        auto* moniker = new CDeviceMoniker(clsidDeviceClass, name);
        // Takes the count from 0 to 1; this reference belongs to the vector and is dropped once
        // the enumerator has its own.
        moniker->NonDelegatingAddRef();
        monikers.push_back(static_cast<IMoniker*>(moniker));
      }
      RegCloseKey(key);
    }
    if (monikers.empty()) return S_FALSE;
    *ppEnumMoniker = new CListEnum<IEnumMoniker, IMoniker>(monikers);
    for (IMoniker* m : monikers) m->Release();  // the enumerator holds them now
    return S_OK;
  }
};

}  // namespace

// The class factory code finds this table and its count by these names.
CFactoryTemplate g_Templates[] = {
    {u"System Device Enum", &CLSID_SystemDeviceEnum, CSystemDeviceEnum::CreateInstance, nullptr, nullptr},
};
// Must equal the number of entries above, as the factory code relies on it to walk the table.
int g_cTemplates = 1;

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
