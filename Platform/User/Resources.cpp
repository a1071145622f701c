/*
 * Finds a string by instance handle and id, using either a mutex-guarded map of modules linked
 * into the program or the table a loaded module exports. LoadStringA gets the table from TableOf
 * and scans it in order, so the first entry wins when an id occurs twice. A linked module's handle
 * resolves only after AddLinkedModule has created it.
 */
#include "User/Resources.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "User/WinBase.h"

struct HINSTANCE__ {};  // the handles of linked modules only point at one of these

namespace {

struct LinkedModule {
  std::unique_ptr<HINSTANCE__> handle = std::make_unique<HINSTANCE__>();
  const StringTable* strings = nullptr;
};

struct Linked {
  std::mutex lock;
  std::map<std::string, LinkedModule> byName;
};

Linked& Links() {
  // Never deleted, so handles and the lock outlive static destruction.
  static auto* l = new Linked;
  return *l;
}

const StringTable* TableOf(HINSTANCE instance) {
  {
    Linked& l = Links();
    std::lock_guard<std::mutex> hold(l.lock);
    for (auto& [name, m] : l.byName)
      if (m.handle.get() == instance) return m.strings;
  }
  // A loaded module (the loader knows its file) carries its table as an export.
  char file[8];
  // Only a zero result matters; the path itself is not used.
  if (!instance || !GetModuleFileNameA(instance, file, sizeof file)) return nullptr;
  auto resources = reinterpret_cast<MODULE_RESOURCES_ROUTINE>(dlsym(instance, LUMO_MODULE_RESOURCES_ENTRY));
  return resources ? resources() : nullptr;
}

}  // namespace

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buffer[0] = '\0';
  const StringTable* table = TableOf(instance);
  if (!table) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  for (size_t i = 0; i < table->Count; ++i) {
    const StringResource& entry = table->Entries[i];
    if (entry.Id != id) continue;
    size_t n = strlen(entry.Text);
    // With bufferMax 4, "Hello" becomes "Hel" and 3 is returned.
    if (n > static_cast<size_t>(bufferMax - 1)) n = static_cast<size_t>(bufferMax - 1);
    memcpy(buffer, entry.Text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}

namespace UserResources {

HINSTANCE AddLinkedModule(const std::string& name, const StringTable* strings) {
  Linked& l = Links();
  std::lock_guard<std::mutex> hold(l.lock);
  // A repeated name keeps its handle but takes the new table.
  LinkedModule& m = l.byName[name];
  m.strings = strings;
  return m.handle.get();
}

}  // namespace UserResources
