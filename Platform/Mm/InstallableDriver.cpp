/*
 * Loads driver modules, counts the opens of each and passes messages to their DriverProc.
 * OpenDriver resolves a name through FindEntry, gets the module from LoadDriverModule and enters a
 * handle in the table once DRV_OPEN has succeeded; SendDriverMessage and CloseDriver find the
 * driver by that handle. One mutex guards both maps, the open counts and the next handle. It is
 * released before a DriverProc runs, because a driver may call back into these functions and one
 * thread cannot lock a std::mutex twice.
 */
#include "Mm/InstallableDriver.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "User/Module.h"
#include "User/Registry.h"
#include "User/WinBase.h"
#include "Win/Strings.h"

namespace {

struct LoadedModule {
  HMODULE module = nullptr;
  DRIVERPROC proc = nullptr;
  int opens = 0;  // DRV_LOAD went out with the first, DRV_FREE goes with the last close
};

struct OpenDriverEntry {
  // Shared, so that a caller's copy of the entry keeps the record alive after the table has
  // dropped it.
  std::shared_ptr<LoadedModule> module;
  DWORD_PTR driverId = 0;
};

struct DriverTable {
  std::mutex lock;
  std::map<HDRVR, OpenDriverEntry> open;
  std::map<HMODULE, std::shared_ptr<LoadedModule>> modules;
  uintptr_t next = 0x00300010;  // driver handles are never reused
};

DriverTable& D() {
  static auto* t = new DriverTable;
  return *t;
}

// Trims blanks at both ends.
std::u16string Trimmed(const std::u16string& text) {
  size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  size_t last = text.find_last_not_of(u" \t");
  return text.substr(first, last - first + 1);
}

std::u16string SectionKey(LPCWSTR sectionName) {
  std::u16string key = WinStrings::Widen(MmDrivers::kSectionKeyParent);
  key += u"\\";
  // Null and empty both select Drivers32.
  key += sectionName && *sectionName ? sectionName : MmDrivers::kDefaultSection;
  return key;
}

// The module for a file, loaded once; its DRV_LOAD and DRV_ENABLE went out when it was loaded.
std::shared_ptr<LoadedModule> LoadDriverModule(const std::u16string& file, bool* firstOpen) {
  // LoadLibraryA adds a reference on every call but returns the same handle for a module already
  // loaded, which makes the handle usable as the map's key.
  HMODULE module = LoadLibraryA(WinStrings::Narrow(file).c_str());
  if (!module) return nullptr;
  DriverTable& t = D();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.modules.find(module);
    if (it != t.modules.end()) {
      FreeLibrary(module);  // the table holds the module's one reference
      ++it->second->opens;
      *firstOpen = false;
      return it->second;
    }
  }
  auto proc = reinterpret_cast<DRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module, "DriverProc")));
  if (!proc) {
    FreeLibrary(module);
    return nullptr;
  }
  auto loaded = std::make_shared<LoadedModule>();
  loaded->module = module;
  loaded->proc = proc;
  loaded->opens = 1;
  std::lock_guard<std::mutex> hold(t.lock);
  // The lock was free during GetProcAddress, so emplace decides which thread's record counts; the
  // loser gives back its library reference and joins the other record.
  auto [it, inserted] = t.modules.emplace(module, loaded);
  *firstOpen = inserted;
  if (!inserted) {  // another thread loaded it meanwhile
    FreeLibrary(module);
    ++it->second->opens;
  }
  return it->second;
}

// Drops one open of the module; after the last, DRV_DISABLE and DRV_FREE go out (unless its
// DRV_LOAD failed) and the module is unloaded.
void ReleaseDriverModule(const std::shared_ptr<LoadedModule>& loaded, HDRVR hdrvr, bool loadedOk) {
  DriverTable& t = D();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (--loaded->opens > 0) return;
    // Erased under the same lock that saw the count reach 0, so no later open can pick up this
    // record.
    t.modules.erase(loaded->module);
  }
  if (loadedOk) {
    loaded->proc(0, hdrvr, DRV_DISABLE, 0, 0);
    loaded->proc(0, hdrvr, DRV_FREE, 0, 0);
  }
  // Comes last, since the DriverProc called above lives in this module.
  FreeLibrary(loaded->module);
}

bool FindOpen(HDRVR hdrvr, OpenDriverEntry* entry) {
  DriverTable& t = D();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.open.find(hdrvr);
  if (it == t.open.end()) return false;
  *entry = it->second;
  return true;
}

}  // namespace

namespace MmDrivers {

bool FindEntry(LPCWSTR sectionName, LPCWSTR driverName, std::u16string* file, std::u16string* args) {
  if (!driverName || !*driverName) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SectionKey(sectionName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD bytes = 0;
  bool found = RegQueryValueExW(key, driverName, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
               (type == REG_SZ || type == REG_EXPAND_SZ);
  std::u16string text;
  if (found) {
    // One unit more than the value needs, left at zero in case the stored text has no terminator.
    // "mciavi32.dll" with its terminator is 26 bytes, so 14 units are allotted and WideLength
    // below cuts them to 12.
    text.resize(bytes / sizeof(char16_t) + 1);
    found = RegQueryValueExW(key, driverName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
            ERROR_SUCCESS;
    text.resize(WinStrings::WideLength(text.c_str()));
  }
  RegCloseKey(key);
  text = Trimmed(text);
  if (!found || text.empty()) return false;
  // "a.dll  x y" splits at index 5 into the file "a.dll" and the args "x y"; quotes have no
  // meaning here, so a listed file name cannot contain a blank.
  size_t blank = text.find_first_of(u" \t");
  *file = text.substr(0, blank);
  *args = blank == std::u16string::npos ? std::u16string{} : Trimmed(text.substr(blank));
  return true;
}

size_t OpenCount() {
  DriverTable& t = D();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.open.size();
}

}  // namespace MmDrivers

HDRVR OpenDriver(LPCWSTR driverName, LPCWSTR sectionName, LPARAM param2) {
  if (!driverName || !*driverName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string file;
  std::u16string args;
  if (!MmDrivers::FindEntry(sectionName, driverName, &file, &args)) file = driverName;

  bool firstOpen = false;
  std::shared_ptr<LoadedModule> loaded = LoadDriverModule(file, &firstOpen);
  if (!loaded) return nullptr;  // LoadLibraryA or GetProcAddress set the last error

  DriverTable& t = D();
  HDRVR hdrvr;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    // Taken before any message, since even DRV_LOAD carries the handle. A failed open uses its
    // number up as well: the first is 0x00300010, the next 0x00300014.
    hdrvr = reinterpret_cast<HDRVR>(t.next);
    t.next += 4;
  }
  // The driver's own messages run outside the table lock: a driver may open another driver
  // while it opens.
  if (firstOpen) {
    if (!loaded->proc(0, hdrvr, DRV_LOAD, 0, 0)) {
      ReleaseDriverModule(loaded, hdrvr, false);
      // Set after the release, whose FreeLibrary could change the last error.
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
    loaded->proc(0, hdrvr, DRV_ENABLE, 0, 0);
  }
  LRESULT driverId = loaded->proc(0, hdrvr, DRV_OPEN, reinterpret_cast<LPARAM>(args.c_str()), param2);
  if (!driverId) {
    ReleaseDriverModule(loaded, hdrvr, true);
    SetLastError(ERROR_OPEN_FAILED);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(t.lock);
  t.open[hdrvr] = OpenDriverEntry{loaded, static_cast<DWORD_PTR>(driverId)};
  return hdrvr;
}

LRESULT CloseDriver(HDRVR hdrvr, LPARAM param1, LPARAM param2) {
  OpenDriverEntry entry;
  DriverTable& t = D();
  {
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.open.find(hdrvr);
    if (it == t.open.end()) return 0;
    // The handle leaves the table before DRV_CLOSE goes out, so a second close, or a message sent
    // meanwhile, finds nothing and answers 0.
    entry = it->second;
    t.open.erase(it);
  }
  LRESULT answer = entry.module->proc(entry.driverId, hdrvr, DRV_CLOSE, param1, param2);
  ReleaseDriverModule(entry.module, hdrvr, true);
  return answer;
}

LRESULT SendDriverMessage(HDRVR hdrvr, UINT message, LPARAM param1, LPARAM param2) {
  OpenDriverEntry entry;
  if (!FindOpen(hdrvr, &entry)) return 0;
  return entry.module->proc(entry.driverId, hdrvr, message, param1, param2);
}

// DRV_LOAD gets 1 because OpenDriver takes 0 as a refusal. DRV_OPEN falls to the default 0, so a
// driver has to answer that one itself to be opened.
LRESULT DefDriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM) {
  switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    case DRV_INSTALL:
    case DRV_REMOVE:
      return DRVCNF_OK;
    default:
      return 0;
  }
}
