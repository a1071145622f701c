// The stream handle words a library has handed out, with the driver object each belongs to. A
// driver closed before its streams takes them with it; a stream call after that finds its
// handle gone instead of reaching freed memory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Win/WinTypes.h"

namespace Kiv {

class HandleTable {
 public:
  void Add(DWORD stream, DWORD owner) {
    std::lock_guard<std::mutex> hold(lock_);
    owners_[stream] = owner;
  }
  void Remove(DWORD stream) {
    std::lock_guard<std::mutex> hold(lock_);
    owners_.erase(stream);
  }
  void RemoveOwner(DWORD owner) {
    std::lock_guard<std::mutex> hold(lock_);
    std::erase_if(owners_, [owner](const auto& entry) { return entry.second == owner; });
  }
  bool Live(DWORD stream) const {
    std::lock_guard<std::mutex> hold(lock_);
    return owners_.count(stream) != 0;
  }

 private:
  mutable std::mutex lock_;
  std::map<DWORD, DWORD> owners_;
};

// The object behind a stream handle word, or nullptr once it or its driver object was closed.
template <typename S>
S* LiveStream(const HandleTable& table, DWORD handle) {
  return handle && table.Live(handle) ? reinterpret_cast<S*>(static_cast<uintptr_t>(handle)) : nullptr;
}

}  // namespace Kiv
