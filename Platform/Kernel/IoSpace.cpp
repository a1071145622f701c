/*
 * Simulates memory-mapped device registers. Device models register physical ranges, MmMapIoSpace
 * reserves inaccessible host addresses as a window onto one range, and the register functions use
 * Resolve to turn a window address back into a range and an offset for the device's virtual read
 * or write. Ranges and windows sit in two ordered maps behind one mutex. A window shares ownership
 * of its range, so the range record outlives unregistration and late accesses can still be
 * recognized.
 */
#include "Kernel/IoSpace.h"

#include <sys/mman.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "Kernel/FaultInjection.h"
#include "Kernel/Irql.h"
#include "Kernel/LeakCheck.h"
#include "Win/Verifier.h"

namespace Machine {
namespace {

struct Range {
  uint64_t base;
  ULONG length;
  IoSpaceDevice* device;
  bool registered = true;  // guarded by the state lock
};

struct Window {
  uintptr_t base;       // the address handed out
  uint8_t* reserved;    // page-aligned start of the reserved (inaccessible) host range
  size_t reservedLength;
  size_t length;
  uint64_t physical;
  std::shared_ptr<Range> range;
  uint64_t serial;
};

struct State {
  std::mutex lock;
  std::map<uint64_t, std::shared_ptr<Range>> ranges;  // by physical base
  std::map<uintptr_t, Window> windows;                // by handed-out address
  FaultInjector faults;
};

// Allocated once and never deleted, so it stays usable while other static objects are destroyed at
// exit.
State& S() {
  static State* s = new State;
  return *s;
}

// The device and the offset in its range for an access of `width` bytes at `address`; a null
// device after reporting a broken rule.
std::shared_ptr<Range> Resolve(volatile const void* address, unsigned width, const char* routine, ULONG* offset) {
  auto a = reinterpret_cast<uintptr_t>(address);
  if (a % width != 0) {
    Verifier::Fail("%s at %p: misaligned register access", routine, const_cast<const void*>(address));
    return nullptr;
  }
  std::lock_guard<std::mutex> held(S().lock);
  // upper_bound gives the first window that starts above the address, so the one before it is the
  // only candidate. The end check includes the access width: a 4-byte read at offset 0xC of a
  // 0xE-byte window ends at 0x10 and is refused.
  auto it = S().windows.upper_bound(a);
  if (it == S().windows.begin() || a + width > std::prev(it)->first + std::prev(it)->second.length) {
    Verifier::Fail("%s at %p, outside every mapped register window", routine, const_cast<const void*>(address));
    return nullptr;
  }
  // With a range at 0xF0000000 and a window mapped at physical 0xF0000100, an access 8 bytes into
  // the window gets device offset 0x100 + 8 = 0x108.
  const Window& window = std::prev(it)->second;
  if (!window.range->registered) {
    Verifier::Fail("%s at %p: the device behind this window is gone", routine, const_cast<const void*>(address));
    return nullptr;
  }
  *offset = static_cast<ULONG>(window.physical - window.range->base + (a - window.base));
  // The device is called by the register functions after this lock is dropped. The mutex is not
  // recursive, so a device handler that maps or registers something would deadlock if it were
  // still held.
  return window.range;
}

}  // namespace

// The default reads return all ones, the same value READ_REGISTER_ functions give when Resolve
// fails.
USHORT IoSpaceDevice::Read16(ULONG offset) {
  Verifier::Fail("16-bit read at register offset %#lx, which the device does not decode",
                 static_cast<unsigned long>(offset));
  return 0xFFFF;
}

void IoSpaceDevice::Write16(ULONG offset, USHORT) {
  Verifier::Fail("16-bit write at register offset %#lx, which the device does not decode",
                 static_cast<unsigned long>(offset));
}

UCHAR IoSpaceDevice::Read8(ULONG offset) {
  Verifier::Fail("8-bit read at register offset %#lx, which the device does not decode",
                 static_cast<unsigned long>(offset));
  return 0xFF;
}

void IoSpaceDevice::Write8(ULONG offset, UCHAR) {
  Verifier::Fail("8-bit write at register offset %#lx, which the device does not decode",
                 static_cast<unsigned long>(offset));
}

void RegisterIoSpace(uint64_t physicalBase, ULONG length, IoSpaceDevice* device) {
  std::lock_guard<std::mutex> held(S().lock);
  for (auto& [base, range] : S().ranges) {
    // Both ranges are half-open, so neighbours may touch: 0x1000+0x100 and 0x1100+0x100 do not
    // overlap, because 0x1100 < 0x1100 is false.
    if (physicalBase < range->base + range->length && range->base < physicalBase + length) {
      Verifier::Fail("register range %08llx+%lx overlaps the one at %08llx",
                     static_cast<unsigned long long>(physicalBase), static_cast<unsigned long>(length),
                     static_cast<unsigned long long>(range->base));
      return;
    }
  }
  S().ranges[physicalBase] = std::make_shared<Range>(Range{physicalBase, length, device});
}

void UnregisterIoSpace(uint64_t physicalBase) {
  std::lock_guard<std::mutex> held(S().lock);
  auto it = S().ranges.find(physicalBase);
  if (it == S().ranges.end()) return;
  // Windows keep their own pointer to this record, so the flag must be cleared as well as the map
  // entry erased; otherwise Resolve would go on calling the device.
  it->second->registered = false;
  S().ranges.erase(it);
}

namespace Mm {

void FailIoSpaceMapping(unsigned n) { S().faults.FailNth(n); }

size_t IoSpaceMappingCount() {
  std::lock_guard<std::mutex> held(S().lock);
  return S().windows.size();
}

size_t IoSpaceOutstandingSince(uint64_t serial, std::string* report) {
  std::lock_guard<std::mutex> held(S().lock);
  size_t n = 0;
  for (auto& [address, window] : S().windows) {
    // Serials grow with each allocation, so a caller that noted 40 earlier gets the windows
    // numbered 41 and up. Text is appended to the report, which may be null.
    if (window.serial <= serial) continue;
    ++n;
    if (report) {
      char line[96];
      snprintf(line, sizeof line, " register window %08llx+%zx;", static_cast<unsigned long long>(window.physical),
               window.length);
      *report += line;
    }
  }
  return n;
}

}  // namespace Mm
}  // namespace Machine

using namespace Machine;

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "MmMapIoSpace");
  // A zero-length request fails before the fault injector is asked.
  if (numberOfBytes == 0 || S().faults.ShouldFail()) return nullptr;
  auto physical = static_cast<uint64_t>(physicalAddress.QuadPart);
  std::shared_ptr<Range> range;
  {
    std::lock_guard<std::mutex> held(S().lock);
    auto it = S().ranges.upper_bound(physical);
    if (it == S().ranges.begin()) return nullptr;
    range = std::prev(it)->second;
    // The request must fit in one range, even if another begins right behind it. For 0x1000+0x100,
    // mapping 0x20 bytes at 0x10F0 ends at 0x1110 and fails.
    if (physical + numberOfBytes > range->base + range->length) return nullptr;
  }
  // The window keeps the physical address's offset within its page, so the alignment check in
  // Resolve sees the same low bits as the physical register. With 4096-byte pages, 0x20 bytes at
  // physical 0x1FF0 have offset 0xFF0 and need 0x1010 bytes, rounded up to two pages.
  size_t pageOffset = physical & (PAGE_SIZE - 1);
  size_t reservedLength = ROUND_TO_PAGES(pageOffset + numberOfBytes);
  // Reserved but inaccessible: a plain load or store through the window faults.
  void* reserved = mmap(nullptr, reservedLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(reserved) + pageOffset;
  std::lock_guard<std::mutex> held(S().lock);
  S().windows[base] = Window{base,     static_cast<uint8_t*>(reserved), reservedLength, numberOfBytes, physical, range,
                             NextAllocationSerial()};
  return reinterpret_cast<PVOID>(base);
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "MmUnmapIoSpace");
  Window window;
  {
    std::lock_guard<std::mutex> held(S().lock);
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == S().windows.end()) {
      Verifier::Fail("MmUnmapIoSpace of %p, which is not a mapped register window (unmapped twice?)", baseAddress);
      return;
    }
    window = it->second;
    // A wrong length is reported, but the window is still removed in full, using the sizes
    // recorded when it was mapped.
    if (numberOfBytes != window.length)
      Verifier::Fail("MmUnmapIoSpace of %p with %zu bytes; it was mapped with %zu", baseAddress,
                     static_cast<size_t>(numberOfBytes), window.length);
    // The entry must go before munmap. Once the host range is free, another thread's MmMapIoSpace
    // may receive the same address, and a later erase would remove that new window.
    S().windows.erase(it);
  }
  munmap(window.reserved, window.reservedLength);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) {
  ULONG offset;
  auto range = Resolve(reg, 1, "READ_REGISTER_UCHAR", &offset);
  return range ? range->device->Read8(offset) : 0xFF;
}

USHORT READ_REGISTER_USHORT(volatile USHORT* reg) {
  ULONG offset;
  auto range = Resolve(reg, 2, "READ_REGISTER_USHORT", &offset);
  return range ? range->device->Read16(offset) : 0xFFFF;
}

ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
  ULONG offset;
  auto range = Resolve(reg, 4, "READ_REGISTER_ULONG", &offset);
  return range ? range->device->Read32(offset) : 0xFFFFFFFFu;
}

void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
  ULONG offset;
  if (auto range = Resolve(reg, 1, "WRITE_REGISTER_UCHAR", &offset)) range->device->Write8(offset, value);
}

void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) {
  ULONG offset;
  if (auto range = Resolve(reg, 2, "WRITE_REGISTER_USHORT", &offset)) range->device->Write16(offset, value);
}

void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
  ULONG offset;
  if (auto range = Resolve(reg, 4, "WRITE_REGISTER_ULONG", &offset)) range->device->Write32(offset, value);
}
