// The COMTESTSERVER module: an in-process server with the four standard exports.
#include <atomic>
#include <cstring>
#include <string>

#include "Com/ObjBase.h"
#include "User/FileApi.h"
#include "TestCounter.h"
#include "User/Module.h"
#include "User/Registry.h"

namespace {

// Set when the process attaches the module. DllRegisterServer needs it to get this module's path,
// since a null handle would give the executable's.
HMODULE g_module = nullptr;
// Counters alive, raised by the constructor and lowered by the destructor.
std::atomic<LONG> g_objects{0};
// References to the factory and LockServer locks together; either kind keeps the module loaded.
std::atomic<LONG> g_locks{0};

// The non-delegating IUnknown of the counter; with an outer object, the counter's interface
// delegates to it.
class Counter final : public ITestCounter {
 public:
  // Without an outer object the counter delegates to its own inner IUnknown. outer_ is initialised
  // before inner_ is built, which works because only the address is taken.
  explicit Counter(IUnknown* outer) : outer_(outer ? outer : &inner_), inner_(this) { ++g_objects; }
  ~Counter() { --g_objects; }
  IUnknown* Identity() { return &inner_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
  STDMETHODIMP Add(LONG amount) override {
    value_ += amount;
    return S_OK;
  }
  STDMETHODIMP Get(LONG* value) override {
    if (!value) return E_POINTER;
    *value = value_;
    return S_OK;
  }

 private:
  // Holds the object's real reference count, starting at 1 for whoever creates it, and deletes the
  // whole Counter at zero.
  struct Inner final : public IUnknown {
    explicit Inner(Counter* self) : self_(self) {}
    Counter* Self() { return self_; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (riid == IID_ITestCounter) {
        *ppv = static_cast<ITestCounter*>(Self());
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // Counts through the pointer handed out: IUnknown raises the inner count, while ITestCounter
      // raises the outer object's if there is one.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override {
      const ULONG left = --references;
      // Deleting the Counter destroys this Inner too, so the result was copied to a local
      // beforehand.
      if (left == 0) delete Self();
      return left;
    }
    Counter* self_;
    std::atomic<ULONG> references{1};
  };

  IUnknown* outer_;
  Inner inner_;
  LONG value_ = 0;
};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The factory is a static object and is never deleted, so its references only feed the unload
  // count.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++g_locks); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--g_locks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object needs the non-delegating IUnknown, as any other interface would delegate
    // back to it.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* counter = new Counter(outer);
    const HRESULT hr = counter->Identity()->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the count goes 1, 2, 1; after a
    // failed one it falls to 0 and the counter is deleted.
    counter->Identity()->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

std::string ClassKey() { return "CLSID\\" + GuidToString(CLSID_TestCounter); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  char path[MAX_PATH];
  if (GetModuleFileNameA(g_module, path, sizeof(path)) == 0) return SELFREG_E_CLASS;
  const std::string server = ClassKey() + "\\InprocServer32";
  // 12 is the length of "Test counter" without its terminator.
  if (RegSetValueA(HKEY_CLASSES_ROOT, ClassKey().c_str(), REG_SZ, "Test counter", 12) != ERROR_SUCCESS ||
      RegSetValueA(HKEY_CLASSES_ROOT, server.c_str(), REG_SZ, path, static_cast<DWORD>(std::strlen(path))) !=
          ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  return S_OK;
}

STDAPI DllUnregisterServer() {
  // The subkey goes first, because RegDeleteKeyA on NT systems refuses a key that still has
  // subkeys. Results are ignored, so unregistering twice also answers S_OK.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey() + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey().c_str());
  return S_OK;
}
