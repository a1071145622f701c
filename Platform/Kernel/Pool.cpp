/*
 * Serves pool allocations from the C++ heap and keeps a record of each live block, keyed by
 * address, in one shared table behind a mutex. Allocation checks the IRQL, gives fault injection
 * its chance, fills the block and then records it; freeing looks the record up, checks the tag,
 * drops the record and only then releases the memory. The leak counts and the address lookup read
 * the same table, so they see just what came through these routines.
 */
#include "Kernel/Pool.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "Kernel/FaultInjection.h"
#include "Kernel/Irql.h"
#include "Kernel/LeakCheck.h"
#include "Win/Verifier.h"

namespace Machine::Pool {
namespace {

// The aligned operator new and operator delete must be given the same alignment, so both use this
// constant.
constexpr std::align_val_t kPoolAlignment{8};

// What has to be remembered per block, since a free passes only the address and perhaps a tag. The
// tag is kept as given, protected bit included, so comparisons go through Plain.
struct Block {
  size_t size;
  ULONG tag;
  bool paged;
  uint64_t serial;
};

struct State {
  std::mutex lock;
  // Ordered by start address, which Contains relies on to find the block around an inner address.
  std::map<uintptr_t, Block> live;
  FaultInjector anyTag;
  FaultInjector oneTag;
  std::atomic<ULONG> failTag{0};
};

// Allocated once and never deleted, so blocks freed by static destructors at exit still find the
// table.
State& S() {
  static State* s = new State;
  return *s;
}

// The low bit marks paged types: 1 and 5 are paged; 0, 2 and 4 are not.
bool IsPaged(POOL_TYPE type) { return (type & 1) != 0; }

ULONG Plain(ULONG tag) { return tag & ~kProtectedPoolBit; }

// Reads the tag from the low byte up, so kPoolNoTag (0x656E6F4E) gives 4E 6F 6E 65, "None". Bytes
// outside printable ASCII become dots.
std::string TagText(ULONG tag) {
  char text[5];
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text[i] = (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  text[4] = 0;
  return text;
}

bool InjectedFailure(ULONG tag) {
  if (S().anyTag.ShouldFail()) return true;
  // The tag is compared first so that other tags don't use up the countdown. An allocation already
  // failed by anyTag doesn't reach this one either.
  if (S().failTag.load() == Plain(tag) && S().oneTag.ShouldFail()) return true;
  return false;
}

// A null `tag` skips the tag check. An unknown address is reported and left alone, as its memory
// may belong to someone else; a wrong tag is reported but the block is still freed.
void Free(PVOID p, const ULONG* tag, const char* routine) {
  if (!p) {
    Verifier::Fail("%s(NULL)", routine);
    return;
  }
  Block block;
  {
    std::lock_guard<std::mutex> held(S().lock);
    auto it = S().live.find(reinterpret_cast<uintptr_t>(p));
    if (it == S().live.end()) {
      Verifier::Fail("%s of %p, which is not an allocated pool block (freed twice?)", routine, p);
      return;
    }
    block = it->second;
    if (tag && Plain(*tag) != Plain(block.tag)) {
      Verifier::Fail("%s of %p with tag '%s', allocated with tag '%s'", routine, p, TagText(*tag).c_str(),
                     TagText(block.tag).c_str());
    }
    // The record goes before the memory does. In the other order another thread could be given the
    // same address and have its new record erased here.
    S().live.erase(it);
  }
  Irql::RequireAtMost(block.paged ? APC_LEVEL : DISPATCH_LEVEL, routine);
  ::operator delete(p, kPoolAlignment);
}

}  // namespace

size_t OutstandingCount() {
  std::lock_guard<std::mutex> held(S().lock);
  return S().live.size();
}

size_t OutstandingCount(ULONG tag) {
  std::lock_guard<std::mutex> held(S().lock);
  size_t n = 0;
  for (auto& [address, block] : S().live)
    if (Plain(block.tag) == Plain(tag)) ++n;
  return n;
}

size_t OutstandingBytes() {
  std::lock_guard<std::mutex> held(S().lock);
  size_t n = 0;
  for (auto& [address, block] : S().live) n += block.size;
  return n;
}

bool Contains(const void* address, bool* paged) {
  std::lock_guard<std::mutex> held(S().lock);
  auto a = reinterpret_cast<uintptr_t>(address);
  // Finds the first block starting above the address, so only the one before it can contain it.
  // For a block at 0x1000 of 0x20 bytes, 0x101F is inside and 0x1020 is not.
  auto it = S().live.upper_bound(a);
  if (it == S().live.begin()) return false;
  --it;
  if (a >= it->first + it->second.size) return false;
  if (paged) *paged = it->second.paged;
  return true;
}

size_t OutstandingSince(uint64_t serial, std::string* report) {
  std::map<ULONG, std::pair<size_t, size_t>> byTag;  // blocks, bytes
  size_t n = 0;
  {
    std::lock_guard<std::mutex> held(S().lock);
    for (auto& [address, block] : S().live) {
      // `serial` itself is excluded: a caller that noted serial 10 gets blocks from 11 on.
      if (block.serial <= serial) continue;
      ++n;
      auto& entry = byTag[Plain(block.tag)];
      ++entry.first;
      entry.second += block.size;
    }
  }
  if (report) {
    for (auto& [tag, entry] : byTag) {
      char line[96];
      snprintf(line, sizeof line, " pool tag '%s': %zu blocks (%zu bytes);", TagText(tag).c_str(), entry.first,
               entry.second);
      *report += line;
    }
  }
  return n;
}

void FailAllocation(unsigned n) { S().anyTag.FailNth(n); }

void FailAllocationWithTag(unsigned n, ULONG tag) {
  S().failTag.store(Plain(tag));
  S().oneTag.FailNth(n);
}

}  // namespace Machine::Pool

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  using namespace Machine::Pool;
  bool paged = IsPaged(poolType);
  if (paged)
    Irql::RequireAtMost(APC_LEVEL, "ExAllocatePoolWithTag(PagedPool)");
  else
    Irql::RequireAtMost(DISPATCH_LEVEL, "ExAllocatePoolWithTag(NonPagedPool)");
  // Comes after the IRQL check, so a call at too high an IRQL is reported even when the allocation
  // is made to fail.
  if (InjectedFailure(tag)) return nullptr;
  // A zero-byte request still gets a block of its own, with one byte that Contains can match.
  size_t size = numberOfBytes ? numberOfBytes : 1;
  void* p = ::operator new(size, kPoolAlignment, std::nothrow);
  if (!p) return nullptr;
  memset(p, kPoolFillByte, size);
  std::lock_guard<std::mutex> held(S().lock);
  S().live[reinterpret_cast<uintptr_t>(p)] = Block{size, tag, paged, Machine::NextAllocationSerial()};
  return p;
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
  return ExAllocatePoolWithTag(poolType, numberOfBytes, Machine::Pool::kPoolNoTag);
}

void ExFreePool(PVOID p) { Machine::Pool::Free(p, nullptr, "ExFreePool"); }

void ExFreePoolWithTag(PVOID p, ULONG tag) { Machine::Pool::Free(p, &tag, "ExFreePoolWithTag"); }
