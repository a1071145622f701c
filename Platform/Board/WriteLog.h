// The record every board model keeps of what was written to it, so tests can check sequences
// and not only end states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "Kernel/MachineClock.h"

namespace SimBoard {

// Appends to a model's log; past `most` entries the older half is dropped, so that a long run (a
// soak or a storm) keeps the recent past rather than exhausting memory.
template <typename Entry>
void AppendKeepingRecent(std::vector<Entry>* log, Entry entry, size_t most) {
  if (log->size() >= most) log->erase(log->begin(), log->begin() + static_cast<std::ptrdiff_t>(most / 2));
  log->push_back(std::move(entry));
}

struct WriteRecord {
  Machine::Time Time;
  uint32_t Where;  // register offset, guest register or chip sub-address, as the model says
  uint8_t Width;   // bytes (1, 2 or 4)
  uint32_t Value;
};

class WriteLog {
 public:
  static constexpr size_t kMaxEntries = size_t{1} << 20;

  void Add(uint32_t where, uint8_t width, uint32_t value);
  std::vector<WriteRecord> Entries() const;
  // Only the writes to one place, in order.
  std::vector<WriteRecord> At(uint32_t where) const;
  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<WriteRecord> entries_;
};

}  // namespace SimBoard
