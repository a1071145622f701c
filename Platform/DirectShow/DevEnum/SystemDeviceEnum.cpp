// DEVENUM.DLL: the system device enumerator over HKCR\CLSID\{category}\Instance.
#include <string>
#include <vector>

#include "DirectShow/BaseClasses/Factory.h"
#include "DirectShow/DevEnum.h"
#include "DirectShow/DevEnum/DeviceMoniker.h"
#include "User/Registry.h"

namespace {

class CEnumDeviceMonikers final : public IEnumMoniker {
 public:
  explicit CEnumDeviceMonikers(std::vector<IMoniker*> monikers, size_t position = 0)
      : m_monikers(std::move(monikers)), m_position(position) {
    for (IMoniker* m : m_monikers) m->AddRef();
  }
  ~CEnumDeviceMonikers() {
    for (IMoniker* m : m_monikers) m->Release();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMoniker) return GetInterface(static_cast<IEnumMoniker*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --m_cRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    if (!rgelt) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_monikers.size()) {
      rgelt[fetched] = m_monikers[m_position++];
      rgelt[fetched++]->AddRef();
    }
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    m_position += celt;
    if (m_position <= m_monikers.size()) return S_OK;
    m_position = m_monikers.size();
    return S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMoniker** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = new CEnumDeviceMonikers(m_monikers, m_position);
    return S_OK;
  }

 private:
  std::vector<IMoniker*> m_monikers;
  size_t m_position;
  std::atomic<LONG> m_cRef{1};
};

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
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      char name[256];
      for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof(name)) == ERROR_SUCCESS; ++i) {
        auto* moniker = new CDeviceMoniker(clsidDeviceClass, name);
        moniker->NonDelegatingAddRef();
        monikers.push_back(static_cast<IMoniker*>(moniker));
      }
      RegCloseKey(key);
    }
    if (monikers.empty()) return S_FALSE;
    *ppEnumMoniker = new CEnumDeviceMonikers(monikers);
    for (IMoniker* m : monikers) m->Release();  // the enumerator holds them now
    return S_OK;
  }
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"System Device Enum", &CLSID_SystemDeviceEnum, CSystemDeviceEnum::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = 1;

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
