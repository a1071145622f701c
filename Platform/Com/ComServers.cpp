// Apartments and in-process servers: a class is found through its InprocServer32 key, its
// module is loaded once and kept until CoFreeUnusedLibraries or the last CoUninitialize finds
// it unused.
#include <map>
#include <mutex>
#include <string>

#include "Com/ObjBase.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/Registry.h"

namespace {

// Per thread: how many initialisations are outstanding, and in which model.
thread_local int t_initCount = 0;
thread_local DWORD t_model = 0;

struct ServerTable {
  std::mutex lock;
  std::map<std::string, HMODULE> modules;  // by lower-case path
  std::map<HMODULE, int> inUse;            // class object lookups running in a module
  int apartments = 0;                      // threads with COM initialised
};

ServerTable& Servers() {
  static auto* table = new ServerTable;
  return *table;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The InprocServer32 path of a class, or "" when it is not registered.
std::string ServerPathOf(REFCLSID clsid) {
  const std::string key = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  char path[MAX_PATH] = {};
  LONG size = sizeof(path);
  if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return {};
  return path;
}

// The server's module, marked in use until EndUse: another thread's CoFreeUnusedLibraries must
// not unload it while a class object is being looked up in it.
HMODULE LoadServer(const std::string& path) {
  ServerTable& t = Servers();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.modules.find(Lower(path));
    if (it != t.modules.end()) {
      ++t.inUse[it->second];
      return it->second;
    }
  }
  // Loaded outside the lock: the module's DllMain may create objects of its own.
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return nullptr;
  std::lock_guard<std::mutex> hold(t.lock);
  auto [it, inserted] = t.modules.emplace(Lower(path), module);
  if (!inserted) FreeLibrary(module);  // another thread loaded it meanwhile
  ++t.inUse[it->second];
  return it->second;
}

void EndUse(HMODULE module) {
  ServerTable& t = Servers();
  std::lock_guard<std::mutex> hold(t.lock);
  if (auto it = t.inUse.find(module); it != t.inUse.end() && --it->second == 0) t.inUse.erase(it);
}

template <typename Routine>
Routine Export(HMODULE module, const char* name) {
  return reinterpret_cast<Routine>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void FreeUnused(bool all) {
  ServerTable& t = Servers();
  std::map<std::string, HMODULE> idle;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    for (auto it = t.modules.begin(); it != t.modules.end();) {
      auto canUnload = Export<LPFNCANUNLOADNOW>(it->second, "DllCanUnloadNow");
      const bool busy = t.inUse.count(it->second) != 0;
      if (all || (!busy && canUnload && canUnload() == S_OK)) {
        idle.insert(*it);
        it = t.modules.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [path, module] : idle) FreeLibrary(module);
}

}  // namespace

STDAPI CoInitializeEx(LPVOID, DWORD dwCoInit) {
  const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_initCount > 0) {
    if (model != t_model) return RPC_E_CHANGED_MODE;
    ++t_initCount;
    return S_FALSE;
  }
  t_initCount = 1;
  t_model = model;
  std::lock_guard<std::mutex> hold(Servers().lock);
  ++Servers().apartments;
  return S_OK;
}

STDAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

STDAPI_(void) CoUninitialize() {
  if (t_initCount == 0 || --t_initCount > 0) return;
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(Servers().lock);
    last = --Servers().apartments == 0;
  }
  // The last apartment of the process going: servers that can go are freed, as on the target.
  if (last) FreeUnused(false);
}

STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  const std::string path = ServerPathOf(rclsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadServer(path);
  if (!module) return CO_E_DLLNOTFOUND;
  auto getClassObject = Export<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
  const HRESULT hr = getClassObject ? getClassObject(rclsid, riid, ppv) : CO_E_ERRORINDLL;
  EndUse(module);
  return hr;
}

STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object must hand out its own IUnknown first.
  if (pUnkOuter && riid != IID_IUnknown) return E_INVALIDARG;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

STDAPI_(void) CoFreeUnusedLibraries() { FreeUnused(false); }

namespace Machine::Com {

void ResetForTest() {
  FreeUnused(true);
  std::lock_guard<std::mutex> hold(Servers().lock);
  Servers().apartments = 0;
  t_initCount = 0;
}

}  // namespace Machine::Com
