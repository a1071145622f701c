/*
 * Loads modules by name, counts their references and looks up their entries: the program itself, a
 * built-in kernel32 and shared objects opened with dlopen. A module handle is the address of its
 * record, and a handle passed in is compared with the known records before it is read. A load
 * answers an existing record with one more reference, or opens the shared object, records it and
 * runs its DllMain; the last free runs DllMain again, drops the record and closes the object. One
 * recursive lock guards records and fault switches and stays held while DllMain runs.
 */
#include "User/Modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "User/FileApi.h"
#include "User/Locale.h"
#include "User/VersionApi.h"
#include "User/WinBase.h"
#include "Win/Verifier.h"

#ifndef LUMO_MODULE_DIR
#define LUMO_MODULE_DIR "modules"
#endif

struct HINSTANCE__ {
  std::string name;  // folded, without ".dll"
  bool system = false;
  // Null for the program, kernel32 and linked modules, which therefore have nothing to search with
  // dlsym or to close.
  void* library = nullptr;  // dlopen handle of a deliverable
  const StringTable* strings = nullptr;
  // Starts at 1 for a loaded or linked module. LoadLibraryA raises it for kernel32 and linked
  // modules too, but FreeLibrary returns before lowering theirs.
  int references = 0;
};

namespace {

struct SystemExport {
  const char* name;
  FARPROC entry;
};

// Erases the signature so that entries of different types fit one table; the caller must cast back
// to the real type before calling.
template <class F>
FARPROC AsProc(F* f) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(f));
}

// The kernel32 entries callers look up by name rather than link.
const std::vector<SystemExport>& Kernel32Exports() {
  static const std::vector<SystemExport> exports = {
      {"GetDiskFreeSpaceExA", AsProc(&GetDiskFreeSpaceExA)},
      {"GetDiskFreeSpaceA", AsProc(&GetDiskFreeSpaceA)},
      {"GetUserDefaultLangID", AsProc(&GetUserDefaultLangID)},
      {"GetVersionExA", AsProc(&GetVersionExA)},
  };
  return exports;
}

// Lower-cases first, so "KERNEL32.DLL" and "kernel32" give the same key. A name of just ".dll" is
// not cut down to nothing.
std::string Fold(const std::string& name) {
  std::string s = name;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
  return s;
}

struct Loader {
  std::recursive_mutex lock;  // DllMain may load other modules
  // Keyed by folded name. The records are held by pointer, so a handle keeps its address while
  // other modules come and go.
  std::map<std::string, std::unique_ptr<HINSTANCE__>> modules;
  // Folded module name with the entry name; the entry name keeps its case.
  std::set<std::pair<std::string, std::string>> hiddenExports;
  std::set<std::string> failingLoads;
  HINSTANCE__ program;
  HINSTANCE__ kernel32;

  Loader() {
    program.name = "";
    program.system = true;
    kernel32.name = "kernel32";
    kernel32.system = true;
  }
};

// Allocated once and never destroyed, so the table can still be used while static objects are torn
// down at exit.
Loader& L() {
  static Loader* loader = new Loader;
  return *loader;
}

// The caller must hold the lock. The program has no entry here; it is reached only through a null
// name in GetModuleHandleA.
HINSTANCE__* FindLoaded(const std::string& folded) {
  Loader& l = L();
  if (folded == l.kernel32.name) return &l.kernel32;
  auto it = l.modules.find(folded);
  return it == l.modules.end() ? nullptr : it->second.get();
}

// Compares addresses without reading through `m`, so a handle that was already freed can be
// tested. The caller must hold the lock.
bool IsKnown(HINSTANCE__* m) {
  Loader& l = L();
  if (m == &l.program || m == &l.kernel32) return true;
  for (auto& [name, owned] : l.modules)
    if (owned.get() == m) return true;
  return false;
}

void* OpenShared(const std::string& baseName) {
  std::string dir = getenv("LUMO_MODULE_DIR") ? getenv("LUMO_MODULE_DIR") : LUMO_MODULE_DIR;
  // For "Foo" this tries libFoo.so before Foo.so. RTLD_LOCAL keeps each module's symbols, such as
  // its DllMain, from being picked up by modules loaded later.
  for (const std::string& file : {dir + "/lib" + baseName + ".so", dir + "/" + baseName + ".so"}) {
    if (void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return nullptr;
}

// Deliverables are named as built (case kept); the folded name only keys the table.
std::string BaseName(LPCSTR name) {
  // Drops the folder and a ".dll" ending in either case: "C:\Dir\Foo.DLL" gives "Foo", which
  // OpenShared looks for and Fold turns into the key "foo".
  std::string s = name;
  size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) s = s.substr(slash + 1);
  if (s.size() > 4) {
    std::string tail = s.substr(s.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    if (tail == ".dll") s.resize(s.size() - 4);
  }
  return s;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  std::string base = BaseName(name);
  std::string folded = Fold(base);
  // Tested before the table, so the switch also fails a load of a module that is already loaded.
  if (l.failingLoads.count(folded)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (HINSTANCE__* m = FindLoaded(folded)) {
    ++m->references;
    return m;
  }
  void* library = OpenShared(base);
  if (!library) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto module = std::make_unique<HINSTANCE__>();
  module->name = folded;
  module->library = library;
  module->references = 1;
  // The resources entry is optional; without it `strings` stays null.
  if (auto resources = reinterpret_cast<MODULE_RESOURCES_ROUTINE>(dlsym(library, LUMO_MODULE_RESOURCES_ENTRY)))
    module->strings = resources();
  HINSTANCE__* m = module.get();
  // Recorded before DllMain runs, so the module's own handle already passes IsKnown if DllMain
  // uses it.
  l.modules[folded] = std::move(module);
  if (auto dllMain = reinterpret_cast<DLLMAIN_ROUTINE>(dlsym(library, "DllMain"))) {
    if (!dllMain(m, DLL_PROCESS_ATTACH, nullptr)) {
      // A refused load leaves no record behind and gets no DLL_PROCESS_DETACH call. The erase
      // destroys the record, so `m` is dead from here on.
      l.modules.erase(folded);
      dlclose(library);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return m;
}

BOOL FreeLibrary(HMODULE module) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (!module || !IsKnown(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (module->system) return TRUE;  // system modules stay loaded
  if (!module->library) return TRUE;  // linked into the program
  if (module->references <= 0) {
    Verifier::Fail("FreeLibrary on module '%s' more often than it was loaded", module->name.c_str());
    return FALSE;
  }
  if (--module->references > 0) return TRUE;
  // The record is still in the table during this call, so the handle stays usable until DllMain
  // returns.
  if (auto dllMain = reinterpret_cast<DLLMAIN_ROUTINE>(dlsym(module->library, "DllMain")))
    dllMain(module, DLL_PROCESS_DETACH, nullptr);
  // Copied out first, because the erase destroys the record that holds it.
  void* library = module->library;
  l.modules.erase(module->name);
  dlclose(library);
  return TRUE;
}

// Takes no reference, so the answer must not be balanced with a FreeLibrary.
HMODULE GetModuleHandleA(LPCSTR name) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (!name) return &l.program;
  if (HINSTANCE__* m = FindLoaded(Fold(BaseName(name)))) return m;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (!module || !IsKnown(module) || !name) {
    // A null name decides the error even when the handle is bad as well.
    SetLastError(!name ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (module == &l.kernel32) {
    // A hidden entry skips the search and ends in ERROR_PROC_NOT_FOUND, just like one that was
    // never listed.
    if (!l.hiddenExports.count({module->name, name})) {
      for (const SystemExport& e : Kernel32Exports())
        if (std::string(e.name) == name) return e.entry;
    }
  } else if (module->library) {
    if (void* entry = dlsym(module->library, name)) return reinterpret_cast<FARPROC>(entry);
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace UserModules {

// The record has no library, so FreeLibrary leaves it in place and GetProcAddress finds nothing in
// it. A repeated name replaces the strings but keeps the handle.
HINSTANCE AddLinkedModule(const std::string& name, const StringTable* strings) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  std::string folded = Fold(name);
  if (HINSTANCE__* m = FindLoaded(folded)) {
    m->strings = strings;
    return m;
  }
  auto module = std::make_unique<HINSTANCE__>();
  module->name = folded;
  module->strings = strings;
  module->references = 1;
  HINSTANCE__* m = module.get();
  l.modules[folded] = std::move(module);
  return m;
}

const StringTable* ResourcesOf(HINSTANCE instance) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  return instance && IsKnown(instance) ? instance->strings : nullptr;
}

void HideSystemExport(const std::string& module, const std::string& entry, bool hidden) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (hidden)
    l.hiddenExports.insert({Fold(module), entry});
  else
    l.hiddenExports.erase({Fold(module), entry});
}

void FailLoads(const std::string& module, bool fail) {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  if (fail)
    l.failingLoads.insert(Fold(module));
  else
    l.failingLoads.erase(Fold(module));
}

void ResetFaults() {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  l.hiddenExports.clear();
  l.failingLoads.clear();
}

size_t CountLoaded() {
  Loader& l = L();
  std::lock_guard<std::recursive_mutex> hold(l.lock);
  size_t n = 0;
  // Linked modules have no library and are passed over; a module loaded several times counts once.
  for (auto& [name, m] : l.modules)
    if (m->library) ++n;
  return n;
}

}  // namespace UserModules
