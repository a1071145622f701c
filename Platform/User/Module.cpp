/*
 * Emulates the loader on top of dlopen. A requested name is reduced to a stem, matched against the
 * files of one module folder, opened, and entered in a table that counts references; DllMain runs
 * on the first load and on the last release. Lookups of entries and file names go through the same
 * table. Tests can make chosen libraries or entries appear missing, and driver modules are loaded
 * here and passed to the Pnp manager.
 */
#include "User/Module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "Kernel/IoNamespace.h"
#include "Kernel/PnpManager.h"
#include "User/SystemDirectory.h"
#include "User/WinBase.h"

#ifndef LUMO_MODULE_DIR
#define LUMO_MODULE_DIR "modules"
#endif

namespace {

// Keeps what the modules of the build import from the host in every program that loads them.
[[maybe_unused]] __attribute__((used)) auto* const kHostExports = &Machine::Io::DeviceInterfacePaths;

struct Loaded {
  std::string stem;  // lower-case name without folder and extension
  std::string path;
  int references = 0;
};

// The lock guards every field. DirectoryLocked, FindFile, FolderHoldsModules and FindLoaded read
// them without locking, so their callers must already hold it.
struct LoaderState {
  std::mutex lock;
  std::string directory;
  // Keyed by the dlopen handle. dlopen returns the same handle for a library that is already open,
  // so repeated loads share one entry.
  std::map<void*, Loaded> modules;
  std::set<std::string> missingLibraries;
  std::set<std::pair<std::string, std::string>> missingEntries;
};

LoaderState& L() {
  // Never destroyed, so code that still runs during program exit can use it.
  static auto* state = new LoaderState;
  return *state;
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "C:\x\SETUPAPI.DLL" -> "setupapi"
std::string StemOf(const std::string& name) {
  std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
  base = Lower(base);
  size_t dot = base.rfind('.');
  // Only the last extension goes: "a.b.dll" gives "a.b". A name that starts with its only dot,
  // such as ".dll", is kept whole.
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base;
}

// A directory set by SetModuleDirectory wins, then a non-empty environment variable, then the path
// built in.
std::string DirectoryLocked() {
  if (!L().directory.empty()) return L().directory;
  const char* env = std::getenv("LUMO_MODULE_DIR");
  return env && *env ? env : LUMO_MODULE_DIR;
}

// Any folder in the request is ignored here; FolderHoldsModules has to approve it first.
// "SETUPAPI.DLL" matches setupapi.dll, setupapi.so or libsetupapi.so in any case, whichever the
// directory lists first. A folder that cannot be opened gives an empty result, the same as no
// match.
std::string FindFile(const std::string& requested) {
  std::string stem = StemOf(requested);
  std::string base = Lower(requested.substr(requested.find_last_of("/\\") == std::string::npos
                                                ? 0
                                                : requested.find_last_of("/\\") + 1));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(DirectoryLocked(), error)) {
    std::string file = Lower(entry.path().filename().string());
    if (file == base || file == stem + ".dll" || file == stem + ".so" || file == "lib" + stem + ".so")
      return entry.path().string();
  }
  return {};
}

// "C:\X/y\" -> "c:\x\y": folders compare without case, either separator, no trailing one.
std::string FolderKey(std::string folder) {
  for (auto& c : folder) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// A name with a folder is found only in the folders that hold modules on this machine: the
// system directory and the module folder itself. A copy planted anywhere else is not loaded.
bool FolderHoldsModules(const std::string& requested) {
  const size_t slash = requested.find_last_of("/\\");
  if (slash == std::string::npos) return true;
  const std::string folder = FolderKey(requested.substr(0, slash));
  return folder == FolderKey(UserSystem::kSystemDirectory) || folder == FolderKey(DirectoryLocked());
}

// DllMain of a module, run when it is first loaded and when its last reference goes.
typedef BOOL(WINAPI* DllMainRoutine)(HINSTANCE instance, DWORD reason, LPVOID reserved);
constexpr DWORD kProcessDetach = DLL_PROCESS_DETACH, kProcessAttach = DLL_PROCESS_ATTACH;
constexpr DWORD kDllInitFailed = 1114;  // ERROR_DLL_INIT_FAILED

// Modules every process has mapped: GetModuleHandleA finds them without a LoadLibraryA.
bool IsSystemModule(const std::string& stem) { return stem == "kernel32"; }

// The pointer refers into the table, so it is good only while the lock is held and the entry is
// not erased.
Loaded* FindLoaded(HMODULE module) {
  auto it = L().modules.find(module);
  return it == L().modules.end() ? nullptr : &it->second;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = nullptr;
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(L().lock);
    std::string stem = StemOf(fileName);
    // Checked before the table and the disk, so an injected library fails to load even when it is
    // already in use.
    if (L().missingLibraries.count(stem)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::string path = FolderHoldsModules(fileName) ? FindFile(fileName) : std::string();
    if (path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // Each successful call adds one to dlopen's own count, which the dlclose in FreeLibrary takes
    // back. RTLD_LOCAL keeps the module's symbols from resolving references in libraries loaded
    // later.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    Loaded& loaded = L().modules[handle];
    loaded.stem = stem;
    loaded.path = path;
    first = ++loaded.references == 1;
  }
  // The module's DllMain runs outside the loader's lock: it may load other modules.
  if (first) {
    if (auto dllMain = reinterpret_cast<DllMainRoutine>(dlsym(handle, "DllMain"))) {
      // A module that refuses to attach is dropped from the table and closed, and its detach call
      // is not made.
      if (!dllMain(static_cast<HMODULE>(handle), kProcessAttach, nullptr)) {
        {
          std::lock_guard<std::mutex> hold(L().lock);
          L().modules.erase(handle);
        }
        dlclose(handle);
        SetLastError(kDllInitFailed);
        return nullptr;
      }
    }
  }
  return static_cast<HMODULE>(handle);
}

BOOL FreeLibrary(HMODULE module) {
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(L().lock);
    Loaded* loaded = FindLoaded(module);
    if (!loaded) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    last = --loaded->references == 0;
    // The erase ends the life of what `loaded` points to, so the result is kept in `last` for the
    // steps after the lock.
    if (last) L().modules.erase(module);
  }
  if (last) {
    if (auto dllMain = reinterpret_cast<DllMainRoutine>(dlsym(module, "DllMain")))
      dllMain(module, kProcessDetach, nullptr);
  }
  // Runs on each release to pair with its dlopen, and after DllMain, whose code has to be mapped
  // while it runs.
  dlclose(module);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // A value below 0x10000 is an ordinal, not a pointer, and must be turned away before anything
  // reads it as a string.
  if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);  // no ordinal exports here
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(L().lock);
  Loaded* loaded = FindLoaded(module);
  if (!loaded) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (L().missingEntries.count({loaded->stem, procName})) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) {
    // Opened once and kept. The program's own handle has no entry in the table, so it carries no
    // reference count.
    static void* program = dlopen(nullptr, RTLD_NOW);
    return static_cast<HMODULE>(program);
  }
  std::string stem = StemOf(moduleName);
  {
    // Compares stems only, so folder and extension do not matter, and the handle comes back
    // without an added reference.
    std::lock_guard<std::mutex> hold(L().lock);
    for (auto& [handle, loaded] : L().modules)
      if (loaded.stem == stem) return static_cast<HMODULE>(handle);
  }
  // A system module is mapped from the start: its first lookup loads it for good.
  if (IsSystemModule(stem)) return LoadLibraryA(moduleName);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(L().lock);
    if (Loaded* loaded = FindLoaded(module)) path = loaded->path;
  }
  if (path.empty() && (!module || module == GetModuleHandleA(nullptr))) {
    path = std::filesystem::read_symlink("/proc/self/exe").string();
  }
  if (path.empty() || !fileName || size == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // One byte is reserved for the terminator: a 10-character path with size 8 copies 7 characters,
  // returns 7 and sets ERROR_INSUFFICIENT_BUFFER.
  DWORD copied = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
  std::memcpy(fileName, path.data(), copied);
  fileName[copied] = '\0';
  if (copied < path.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return copied;
}

namespace Machine::Modules {

// An empty string returns to the environment variable or the built-in path. Modules already loaded
// are not affected.
void SetModuleDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> hold(L().lock);
  L().directory = directory;
}

std::string ModuleDirectory() {
  std::lock_guard<std::mutex> hold(L().lock);
  return DirectoryLocked();
}

void InjectMissingLibrary(const std::string& moduleName) {
  std::lock_guard<std::mutex> hold(L().lock);
  L().missingLibraries.insert(StemOf(moduleName));
}

// The module is matched by stem, but the entry name must match exactly, including case.
void InjectMissingEntry(const std::string& moduleName, const std::string& entryName) {
  std::lock_guard<std::mutex> hold(L().lock);
  L().missingEntries.insert({StemOf(moduleName), entryName});
}

void ClearInjections() {
  std::lock_guard<std::mutex> hold(L().lock);
  L().missingLibraries.clear();
  L().missingEntries.clear();
}

bool RegisterDriverModule(const std::string& serviceName, const std::string& moduleName,
                          const std::string& hardwareIdPrefix) {
  HMODULE module = LoadLibraryA(moduleName.c_str());
  if (!module) return false;
  FARPROC entry = GetProcAddress(module, "DriverEntry");
  if (!entry) {
    // Saved first because FreeLibrary may run the module's DllMain, which can overwrite the error.
    DWORD error = GetLastError();
    FreeLibrary(module);
    SetLastError(error);
    return false;
  }
  // The reference from LoadLibraryA is kept on success, since the registered entry point lies in
  // the module's code.
  Machine::Pnp::RegisterDriver(serviceName, hardwareIdPrefix, reinterpret_cast<PDRIVER_INITIALIZE>(reinterpret_cast<void*>(entry)));
  return true;
}

}  // namespace Machine::Modules
