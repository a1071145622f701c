// The record every board model keeps of what was written to it, so tests can check sequences
// and not only end states.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Kernel/MachineClock.h"

namespace SimBoard {

struct WriteRecord {
  Machine::Time Time;
  uint32_t Where;  // register offset, guest register or chip sub-address, as the model says
  uint8_t Width;   // bytes (1, 2 or 4)
  uint32_t Value;
};

class WriteLog {
 public:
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
