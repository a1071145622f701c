// The module entries of a filter module: its class factories, unloading and its instance handle.
#include <atomic>

#include "DirectShow/BaseClasses/Factory.h"
#include "User/Module.h"

namespace {

// Locks taken through LockServer; DllCanUnloadNow answers S_FALSE while this is not zero.
std::atomic<LONG> g_cLocks{0};

// Serves one entry of g_Templates. As a CBaseObject it counts among the live objects, so a client
// that holds nothing but a factory still keeps the module from being reported as unloadable.
class CClassFactory final : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* pTemplate) : CBaseObject("Class Factory"), m_pTemplate(pTemplate) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --m_cRef;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override {
    if (!pv) return E_POINTER;
    *pv = nullptr;
    // An outer object has to hold the non-delegating IUnknown of its inner object, so no other
    // interface may be asked for when aggregating.
    if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    // No object and no failure code either is reported as lack of memory.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    // A reference of our own around the query, so a refused interface deletes the object.
    object->NonDelegatingAddRef();
    // On success the object's count goes 0, 1, 2, 1 and the caller's reference remains; on refusal
    // it goes 0, 1, 0 and the release below deletes the object.
    hr = object->NonDelegatingQueryInterface(riid, pv);
    object->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    fLock ? ++g_cLocks : --g_cLocks;
    return S_OK;
  }

 private:
  std::atomic<LONG> m_cRef{0};
  const CFactoryTemplate* m_pTemplate;
};

}  // namespace

// Calls the init routines with TRUE on loading and FALSE on unloading. The module handle is
// recorded first, so that a routine can already rely on it.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    AmSetModuleHandle(hInstance);
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (!g_Templates[i].IsClassID(rClsID)) continue;
    auto* factory = new CClassFactory(&g_Templates[i]);
    // The factory starts at zero references; this one belongs to the caller.
    factory->AddRef();
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return g_cLocks == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE; }
