// Contiguous memory, its fake physical addresses and the bus-master view of it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Kernel/FaultInjection.h"
#include "Kernel/Irql.h"
#include "Kernel/LeakCheck.h"
#include "Kernel/MmInternal.h"
#include "Kernel/PhysicalMemory.h"
#include "Kernel/Pool.h"
#include "Kernel/Process.h"
#include "Win/Verifier.h"

namespace Machine::Mm {
namespace {

// The fake physical range handed out; it stays clear of the top of the 4 GB space, where the
// PCI bus puts the register windows.
constexpr uint64_t kPhysicalBase = 0x01000000;
// The end is exclusive, so the free list starts as one range of 0xDF000000 bytes.
constexpr uint64_t kPhysicalEnd = 0xE0000000;

FaultInjector g_contiguousFaults;

// Free physical ranges, start -> length. Guarded by B().lock.
std::map<uint64_t, uint64_t>& FreeRanges() {
  // Allocated once and never deleted, so no destructor takes the map away while the process exits.
  static auto* ranges = new std::map<uint64_t, uint64_t>{{kPhysicalBase, kPhysicalEnd - kPhysicalBase}};
  return *ranges;
}

// Lowest free range of `length` bytes whose last byte is at most `highest`; 0 when none.
uint64_t TakePhysicalLocked(uint64_t length, uint64_t highest) {
  auto& ranges = FreeRanges();
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    uint64_t start = it->first, size = it->second;
    if (size < length) continue;
    // The limit applies to the last byte: 0x3000 bytes at 0x01000000 need a highest address of at
    // least 0x01002FFF.
    if (start + length - 1 > highest) return 0;  // ranges ascend: nothing lower is left
    ranges.erase(it);
    // The tail stays free. Taking 0x3000 bytes from the initial range leaves one that starts at
    // 0x01003000 with length 0xDEFFD000.
    if (size > length) ranges[start + length] = size - length;
    return start;
  }
  return 0;
}

// Returns a range and merges it with free neighbours on both sides, so that the space does not
// splinter into pieces too small for a large block. With 0x01000000-0x01001000 and everything from
// 0x01003000 free, giving back 0x2000 bytes at 0x01001000 leaves a single range.
void GivePhysicalLocked(uint64_t start, uint64_t length) {
  auto& ranges = FreeRanges();
  auto next = ranges.lower_bound(start);
  if (next != ranges.end() && next->first == start + length) {
    length += next->second;
    // erase returns the range after the removed one, so std::prev below still finds the range
    // before `start`.
    next = ranges.erase(next);
  }
  if (next != ranges.begin()) {
    auto before = std::prev(next);
    if (before->first + before->second == start) {
      before->second += length;
      return;
    }
  }
  ranges[start] = length;
}

// The block holding physical [address, address + length), or nullptr.
Block* FindPhysicalLocked(uint64_t address, size_t length) {
  // The blocks are keyed by kernel address, not physical address, so this has to look through them
  // one by one.
  for (auto& [base, block] : B().blocks) {
    if (address < block.physical || address >= block.physical + block.size) continue;
    // Written as a subtraction so that a huge length cannot overflow a sum. The bound is the
    // requested size, not the rounded one: in a block of 0x1800 bytes, 0x1000 bytes at offset
    // 0x1000 are refused, since only 0x800 are left.
    if (length > block.size - (address - block.physical)) return nullptr;
    return &block;
  }
  return nullptr;
}

void ReportDma(uint64_t address, size_t length) {
  Verifier::Fail("DMA to physical %08llx-%08llx, outside any allocated contiguous block",
                 static_cast<unsigned long long>(address), static_cast<unsigned long long>(address + length));
}

}  // namespace

// The one set of books for blocks, MDLs and user views. It is created on first use and never
// destroyed; its lock must be held while the maps are read or changed.
Books& B() {
  static Books* books = new Books;
  return *books;
}

// Classifies an address by trying the contiguous blocks, then the user views, then the pool;
// anything else comes back as a default Location. The caller holds B().lock and must keep it while
// using the block pointer, which points into the map.
Location LocateLocked(const void* address) {
  Location where;
  auto a = reinterpret_cast<uintptr_t>(address);
  auto& blocks = B().blocks;
  auto b = blocks.upper_bound(a);
  if (b != blocks.begin()) {
    --b;
    // The bound is the mapped size, so the rest of the last page counts as part of the block.
    if (a < b->first + b->second.mapped) {
      where.where = Where::KernelBlock;
      where.block = &b->second;
      where.offset = a - b->first;
      where.kernel = b->second.kernel + where.offset;
      return where;
    }
  }
  auto& views = B().userViews;
  auto v = views.upper_bound(a);
  if (v != views.begin()) {
    --v;
    if (a < v->first + v->second.length) {
      const UserView& view = v->second;
      where.where = view.process == CurrentProcessId() ? Where::UserView : Where::OtherProcessView;
      where.process = view.process;
      where.kernel = view.kernel + (a - v->first);
      // A view records only a kernel address, so its block is found by searching for that address.
      // The block is set only while it is still allocated, which is why callers test it
      // separately.
      for (auto& [base, block] : blocks) {
        if (where.kernel >= block.kernel && where.kernel < block.kernel + block.mapped) {
          where.block = &block;
          where.offset = where.kernel - block.kernel;
        }
      }
      return where;
    }
  }
  if (Pool::Contains(address, nullptr)) where.where = Where::Pool;
  return where;
}

void FailContiguousAllocation(unsigned n) { g_contiguousFaults.FailNth(n); }

size_t ContiguousBlockCount() {
  std::lock_guard<std::mutex> held(B().lock);
  return B().blocks.size();
}

// Counts the blocks, MDLs and user views that are still alive and have a serial above `serial`, so
// a serial taken earlier works as a starting mark. With a null `report` it only counts.
size_t OutstandingSince(uint64_t serial, std::string* report) {
  std::lock_guard<std::mutex> held(B().lock);
  size_t n = 0;
  char line[160];
  for (auto& [base, block] : B().blocks) {
    if (block.serial <= serial) continue;
    ++n;
    if (report) {
      snprintf(line, sizeof line, " contiguous block %p (%zu bytes);", static_cast<void*>(block.kernel), block.size);
      *report += line;
    }
  }
  for (auto& [mdl, record] : B().mdls) {
    if (record.serial <= serial) continue;
    ++n;
    if (report) {
      // Reading through the MDL is possible here because IoFreeMdl removes the record, under this
      // lock, before it frees the memory.
      snprintf(line, sizeof line, " MDL %p for %p+%lu;", static_cast<void*>(mdl), MmGetMdlVirtualAddress(mdl),
               static_cast<unsigned long>(mdl->ByteCount));
      *report += line;
    }
  }
  for (auto& [base, view] : B().userViews) {
    if (view.serial <= serial) continue;
    ++n;
    if (report) {
      snprintf(line, sizeof line, " user mapping %p (%zu bytes) in process %lu;", static_cast<void*>(view.base),
               view.length, static_cast<unsigned long>(view.process));
      *report += line;
    }
  }
  return n;
}

}  // namespace Machine::Mm

using namespace Machine::Mm;

// Takes a physical range first, then a memory file, then the kernel mapping; each failure gives
// back what was taken before it and returns nullptr.
PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "MmAllocateContiguousMemory");
  // A zero-byte request returns before the injector is asked, so it does not count towards the
  // n-th failure.
  if (numberOfBytes == 0 || g_contiguousFaults.ShouldFail()) return nullptr;
  size_t mapped = ROUND_TO_PAGES(numberOfBytes);
  uint64_t highest = static_cast<uint64_t>(highestAcceptableAddress.QuadPart);
  std::lock_guard<std::mutex> held(B().lock);
  uint64_t physical = TakePhysicalLocked(mapped, highest);
  if (physical == 0) return nullptr;
  // The memory lives in a file so that MapIntoUser can map the same pages again.
  int fd = memfd_create("contiguous", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(mapped)) != 0) {
    if (fd >= 0) close(fd);
    GivePhysicalLocked(physical, mapped);
    return nullptr;
  }
  void* kernel = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (kernel == MAP_FAILED) {
    close(fd);
    GivePhysicalLocked(physical, mapped);
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(kernel);
  // Both sizes are kept: the requested one bounds DMA, the rounded one is used for mapping, lookup
  // and release.
  B().blocks[reinterpret_cast<uintptr_t>(bytes)] =
      Block{fd, numberOfBytes, mapped, physical, bytes, Machine::NextAllocationSerial()};
  return kernel;
}

void MmFreeContiguousMemory(PVOID baseAddress) {
  Irql::RequireAtMost(APC_LEVEL, "MmFreeContiguousMemory");
  std::lock_guard<std::mutex> held(B().lock);
  // Only the exact base matches; an address inside the block is reported as not allocated.
  auto it = B().blocks.find(reinterpret_cast<uintptr_t>(baseAddress));
  if (it == B().blocks.end()) {
    Verifier::Fail("MmFreeContiguousMemory of %p, which is not an allocated contiguous block (freed twice?)",
                   baseAddress);
    return;
  }
  // A copy, because erasing the entry destroys the original while its fields are still needed for
  // the release.
  Block block = it->second;
  for (auto& [base, view] : B().userViews) {
    if (view.kernel >= block.kernel && view.kernel < block.kernel + block.mapped)
      Verifier::Fail("MmFreeContiguousMemory of %p while process %lu still maps it at %p", baseAddress,
                     static_cast<unsigned long>(view.process), static_cast<void*>(view.base));
  }
  B().blocks.erase(it);
  munmap(block.kernel, block.mapped);
  close(block.fd);  // user views that were left behind keep the pages
  GivePhysicalLocked(block.physical, block.mapped);
}

// Gives 0 for pool, ordinary memory and another process's view. The pool is not part of the fake
// physical space, so only contiguous memory has an address to hand to a device.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress) {
  PHYSICAL_ADDRESS result;
  result.QuadPart = 0;
  std::lock_guard<std::mutex> held(B().lock);
  Location where = LocateLocked(baseAddress);
  if ((where.where == Where::KernelBlock || where.where == Where::UserView) && where.block)
    result.QuadPart = static_cast<LONGLONG>(where.block->physical + where.offset);
  return result;
}

// Ordinary host memory, such as a stack variable, counts as invalid here, and so does a view that
// belongs to another process.
BOOLEAN MmIsAddressValid(PVOID virtualAddress) {
  std::lock_guard<std::mutex> held(B().lock);
  Where where = LocateLocked(virtualAddress).where;
  return where == Where::KernelBlock || where == Where::UserView || where == Where::Pool;
}

namespace Machine {

// The lock is released on return, so the pointer is good only until the block is freed. DmaRead
// and DmaWrite avoid that by copying under the lock.
void* ResolvePhysical(uint64_t address, size_t length) {
  std::lock_guard<std::mutex> held(Mm::B().lock);
  Mm::Block* block = Mm::FindPhysicalLocked(address, length);
  if (!block) {
    Mm::ReportDma(address, length);
    return nullptr;
  }
  return block->kernel + (address - block->physical);
}

// Asks the same question as ResolvePhysical, but a miss is only an answer and is not reported.
bool IsPhysicalAllocated(uint64_t address, size_t length) {
  std::lock_guard<std::mutex> held(Mm::B().lock);
  return Mm::FindPhysicalLocked(address, length) != nullptr;
}

bool DmaRead(uint64_t address, void* to, size_t length) {
  std::lock_guard<std::mutex> held(Mm::B().lock);
  Mm::Block* block = Mm::FindPhysicalLocked(address, length);
  if (!block) {
    Mm::ReportDma(address, length);
    return false;
  }
  // Copied under the lock, so the block cannot be unmapped in the middle. A range that does not
  // fit is refused as a whole, leaving `to` untouched.
  memcpy(to, block->kernel + (address - block->physical), length);
  return true;
}

// The bytes land in the shared pages, so they show up in the kernel view and in user views of the
// block alike.
bool DmaWrite(uint64_t address, const void* from, size_t length) {
  std::lock_guard<std::mutex> held(Mm::B().lock);
  Mm::Block* block = Mm::FindPhysicalLocked(address, length);
  if (!block) {
    Mm::ReportDma(address, length);
    return false;
  }
  memcpy(block->kernel + (address - block->physical), from, length);
  return true;
}

}  // namespace Machine
