// COleObjectFactory: the class factory of a dynamically created class, and the registration
// of an in-process server's classes.
#include <cstring>
#include <string>

#include "Mfc/AfxDisp.h"
#include "User/FileApi.h"
#include "User/Registry.h"

namespace {

// Creates objects for COM clients and writes the registry keys by which they are found. Each
// factory links itself into the list of the module state current at its construction;
// UpdateRegistryAll and AfxDllGetClassObject walk the list of the state current when they are
// called, so both must run under the same state. AfxDllGetClassObject picks a factory by class ID,
// and its CreateInstance builds the object from the runtime class. Class object references and
// server locks share m_nLocks, which keeps the module from unloading.
LSTATUS SetText(const std::string& key, const std::string& text) {
  return RegSetValueA(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, text.c_str(), static_cast<DWORD>(text.size()));
}

}  // namespace

COleObjectFactory::COleObjectFactory(REFCLSID clsid, const CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                                     LPCSTR lpszProgID)
    : m_pNextFactory(nullptr), m_clsid(clsid), m_pRuntimeClass(pRuntimeClass), m_bMultiInstance(bMultiInstance),
      m_lpszProgID(lpszProgID), m_pModuleState(AfxGetModuleState()) {
  m_xClassFactory.m_pOwner = this;
  // Inserted at the head, so of two factories with the same class ID the later one is found first.
  m_pNextFactory = m_pModuleState->m_pFactoryFirst;
  m_pModuleState->m_pFactoryFirst = this;
}

COleObjectFactory::~COleObjectFactory() {
  // Walks the links rather than the factories, so removing the head needs no special case.
  for (COleObjectFactory** p = &m_pModuleState->m_pFactoryFirst; *p; p = &(*p)->m_pNextFactory)
    if (*p == this) {
      *p = m_pNextFactory;
      break;
    }
}

BOOL COleObjectFactory::UpdateRegistry(BOOL bRegister) {
  const std::string classKey = "CLSID\\" + GuidToString(m_clsid);
  const std::string progId = m_lpszProgID ? m_lpszProgID : "";
  if (!bRegister) {
    // Removed innermost first: a key goes only once it has no subkeys.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (classKey + "\\ProgID").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, classKey.c_str());
    if (!progId.empty()) {
      RegDeleteKeyA(HKEY_CLASSES_ROOT, (progId + "\\CLSID").c_str());
      RegDeleteKeyA(HKEY_CLASSES_ROOT, progId.c_str());
    }
    return TRUE;
  }
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(m_pModuleState->m_hCurrentInstanceHandle, path, sizeof(path));
  // A length equal to the buffer size means the path was cut short, and registering it would point
  // clients at the wrong file.
  if (length == 0 || length >= sizeof(path)) return FALSE;
  bool ok = SetText(classKey, progId) == ERROR_SUCCESS && SetText(classKey + "\\InprocServer32", path) == ERROR_SUCCESS;
  if (!progId.empty())
    ok = ok && SetText(classKey + "\\ProgID", progId) == ERROR_SUCCESS && SetText(progId, progId) == ERROR_SUCCESS &&
         SetText(progId + "\\CLSID", GuidToString(m_clsid)) == ERROR_SUCCESS;
  return ok ? TRUE : FALSE;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
  BOOL ok = TRUE;
  // One failure does not stop the walk: the remaining factories are still processed and the result
  // is FALSE.
  for (COleObjectFactory* f = AfxGetModuleState()->m_pFactoryFirst; f; f = f->m_pNextFactory)
    if (!f->UpdateRegistry(bRegister)) ok = FALSE;
  return ok;
}

COleObjectFactory* COleObjectFactory::XClassFactory::Owner() { return m_pOwner; }

STDMETHODIMP COleObjectFactory::XClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

// A reference to the class object holds the server as a lock does.
STDMETHODIMP_(ULONG) COleObjectFactory::XClassFactory::AddRef() { return static_cast<ULONG>(++Owner()->m_nLocks); }
// Reaching zero deletes nothing; the count only stops holding the module.
STDMETHODIMP_(ULONG) COleObjectFactory::XClassFactory::Release() { return static_cast<ULONG>(--Owner()->m_nLocks); }

STDMETHODIMP COleObjectFactory::XClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  COleObjectFactory* factory = Owner();
  // The object's constructor records the current state, so the factory's own must be in place
  // before CreateObject runs.
  AFX_MANAGE_STATE(factory->m_pModuleState);
  CObject* made = factory->m_pRuntimeClass ? factory->m_pRuntimeClass->CreateObject() : nullptr;
  auto* target = dynamic_cast<CCmdTarget*>(made);
  // A missing runtime class, a failed creation and a class not derived from CCmdTarget all end
  // here; deleting null does nothing.
  if (!target) {
    delete made;
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = target->ExternalQueryInterface(&riid, ppvObject);
  // If the query failed, this drops the last reference and the object is destroyed, so failure
  // needs no cleanup of its own.
  target->ExternalRelease();  // the creation reference: the object now lives by the caller's
  return hr;
}

STDMETHODIMP COleObjectFactory::XClassFactory::LockServer(BOOL fLock) {
  fLock ? ++Owner()->m_nLocks : --Owner()->m_nLocks;
  return S_OK;
}

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (COleObjectFactory* f = AfxGetModuleState()->m_pFactoryFirst; f; f = f->m_pNextFactory)
    if (f->GetClassID() == rclsid) return f->GetClassFactory()->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Answers for the current module state: S_OK needs its object count and the lock count of each of
// its factories to be zero.
HRESULT AfxDllCanUnloadNow() { return AfxOleCanExitApp() ? S_OK : S_FALSE; }
