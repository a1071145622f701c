/*
 * Walks a fragment chain in physical memory, either to spread bytes over the buffers it lists or
 * to gather them back. A walk ends at the entry marked last, at a failed access, at the byte limit
 * or after kMaxFragments entries, and returns what was moved until then.
 */
#include "Board/CodeFragments.h"

#include <algorithm>

#include "Kernel/PhysicalMemory.h"

namespace SimBoard {

namespace {

constexpr uint32_t kFragmentLast = 0x00000001;
constexpr int kMaxFragments = 64;  // a chain longer than this is a broken table

struct Fragment {
  uint32_t Address;
  uint32_t Size;
};

}  // namespace

uint32_t WriteToFragments(uint32_t entry, const std::vector<uint8_t>& data) {
  size_t done = 0;
  for (int i = 0; i < kMaxFragments && done < data.size(); ++i) {
    Fragment f{};
    if (!Machine::DmaRead(entry + i * sizeof(Fragment), &f, sizeof f)) break;
    // Bit 0 is the last mark, not part of the size: 0x1001 is a final fragment of 0x1000 bytes.
    const size_t n = std::min<size_t>(f.Size & ~kFragmentLast, data.size() - done);
    if (n && !Machine::DmaWrite(f.Address, data.data() + done, n)) break;
    done += n;
    if (f.Size & kFragmentLast) break;
  }
  return static_cast<uint32_t>(done);
}

std::vector<uint8_t> ReadFragments(uint32_t entry, uint32_t most) {
  std::vector<uint8_t> data;
  for (int i = 0; i < kMaxFragments && data.size() < most; ++i) {
    Fragment f{};
    if (!Machine::DmaRead(entry + i * sizeof(Fragment), &f, sizeof f)) break;
    const size_t n = std::min<size_t>(f.Size & ~kFragmentLast, most - data.size());
    const size_t at = data.size();
    data.resize(at + n);
    if (n && !Machine::DmaRead(f.Address, data.data() + at, n)) {
      // Takes back the room made for a fragment that could not be read.
      data.resize(at);
      break;
    }
    if (f.Size & kFragmentLast) break;
  }
  return data;
}

}  // namespace SimBoard
