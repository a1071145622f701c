#include "User/Handles.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Kernel/Process.h"
#include "User/WinBase.h"

namespace UserHandles {
namespace {

struct Entry {
  std::shared_ptr<Object> object;
  DWORD process;
};

// Every wait and signal looks its handle up: lookups share the lock, so that two threads
// handing a signal back and forth never wait for each other here.
struct Table {
  std::shared_mutex lock;
  std::unordered_map<uintptr_t, Entry> entries;
  std::unordered_map<Object*, int> handleCounts;
  uintptr_t next = 0x100;  // handle values are multiples of four, as on the target
};

Table& T() {
  static Table* t = new Table;
  return *t;
}

uintptr_t Key(HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace

HANDLE Insert(std::shared_ptr<Object> object) {
  Table& t = T();
  std::lock_guard<std::shared_mutex> hold(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  ++t.handleCounts[object.get()];
  t.entries.emplace(value, Entry{std::move(object), Machine::CurrentProcessId()});
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> Lookup(HANDLE h) {
  Table& t = T();
  std::shared_lock<std::shared_mutex> hold(t.lock);
  auto it = t.entries.find(Key(h));
  if (it == t.entries.end() || it->second.process != Machine::CurrentProcessId()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second.object;
}

bool Remove(HANDLE h) {
  std::shared_ptr<Object> last;
  {
    Table& t = T();
    std::lock_guard<std::shared_mutex> hold(t.lock);
    auto it = t.entries.find(Key(h));
    if (it == t.entries.end() || it->second.process != Machine::CurrentProcessId()) return false;
    auto count = t.handleCounts.find(it->second.object.get());
    if (--count->second == 0) {
      t.handleCounts.erase(count);
      last = it->second.object;
    }
    t.entries.erase(it);
  }
  if (last) last->OnLastClose();  // outside the table lock: it may close further handles
  return true;
}

size_t CountOpen(DWORD processId) {
  Table& t = T();
  std::shared_lock<std::shared_mutex> hold(t.lock);
  size_t n = 0;
  for (auto& [value, entry] : t.entries)
    if (entry.process == processId) ++n;
  return n;
}

}  // namespace UserHandles
