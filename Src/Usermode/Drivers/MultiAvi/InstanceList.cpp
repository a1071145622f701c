/*
 * Keeps the process's MCI instances in a vector that owns them, where an instance's driver id is
 * simply its address. Create appends, Find maps an id back to its instance, and Free and FreeAll
 * unlist an instance before deleting it.
 */
#include "InstanceList.h"

#include <algorithm>
#include <vector>

namespace InstanceList {
namespace {

// MCI calls the driver entry on its caller's thread, one message at a time.
std::vector<CMciAviInstance*> g_InstanceList;

}  // namespace

CMciAviInstance* Create(LPARAM param1, LPARAM param2) {
  CMciAviInstance* instance = CMciAviInstance::Create(param1, param2);
  if (instance) g_InstanceList.push_back(instance);
  return instance;
}

CMciAviInstance* Find(DWORD_PTR driverId) {
  if (!driverId) return nullptr;
  // The id is only compared, not dereferenced, so a stale one yields NULL.
  auto found = std::find(g_InstanceList.rbegin(), g_InstanceList.rend(), reinterpret_cast<CMciAviInstance*>(driverId));
  return found == g_InstanceList.rend() ? nullptr : *found;
}

BOOL Empty() { return g_InstanceList.empty(); }

BOOL Free(CMciAviInstance* instance) {
  auto found = std::find(g_InstanceList.rbegin(), g_InstanceList.rend(), instance);
  if (found == g_InstanceList.rend()) return FALSE;
  // A reverse iterator's base() lies one past its element: for index 1, found.base() is index 2
  // and next(found).base() is index 1.
  g_InstanceList.erase(std::next(found).base());
  delete instance;
  return TRUE;
}

void FreeAll() {
  while (!g_InstanceList.empty()) {
    CMciAviInstance* last = g_InstanceList.back();
    g_InstanceList.pop_back();
    delete last;
  }
}

}  // namespace InstanceList
