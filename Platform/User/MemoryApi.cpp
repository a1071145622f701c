#include "User/MemoryApi.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "User/WinBase.h"
#include "Win/Verifier.h"

namespace {

SIZE_T RoundPages(SIZE_T size) { return (size + UserMemory::kPageSize - 1) / UserMemory::kPageSize * UserMemory::kPageSize; }

// ---------------------------------------------------------------------------------------------
// Global memory. Fixed blocks are known by their address, moveable ones by a handle of their own
// (the address of a small record), so a moveable handle is never a usable pointer.

struct GlobalBlock {
  void* data;
  SIZE_T size;
  UINT flags;
  UINT locks;
  bool mapped;  // pages of its own (MapPages), not from the C heap
};

struct MoveableHandle {
  void* data;
};

struct GlobalTable {
  std::mutex lock;
  std::map<void*, GlobalBlock> blocks;  // key: the handle
};

GlobalTable& Globals() {
  static GlobalTable t;
  return t;
}

// On the target the first touch of a fresh page, a read as well as a write, gives it a page of
// its own; a private host mapping would show a read only the shared zero page and fault again on
// the first write. Pages mapped shared behave as the target's: a caller that reads its block
// through once to make it present does not fault again while it fills it.
void* MapPages(SIZE_T bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Blocks from this size on get pages of their own (fresh pages, zero already); smaller ones
// share the heap's pages, which are present once the heap has used them.
constexpr SIZE_T kMappedBlockBytes = UserMemory::kAllocationGranularity;

void* AllocData(SIZE_T bytes, bool zero, bool* mapped) {
  *mapped = bytes >= kMappedBlockBytes;
  if (*mapped) return MapPages(RoundPages(bytes));
  // A zero-size block still has an address of its own; 8-byte alignment as on the target.
  void* p = std::aligned_alloc(8, bytes ? (bytes + 7) / 8 * 8 : 8);
  if (p && zero) std::memset(p, 0, bytes ? bytes : 8);
  return p;
}

void FreeData(const GlobalBlock& block) {
  if (block.mapped)
    munmap(block.data, RoundPages(block.size));
  else
    std::free(block.data);
}

// ---------------------------------------------------------------------------------------------
// Virtual memory

struct Region {
  SIZE_T size;
};

struct VirtualTable {
  std::mutex lock;
  std::map<uintptr_t, Region> regions;  // key: base address
};

VirtualTable& Virtuals() {
  static VirtualTable t;
  return t;
}

int ProtOf(DWORD protect) {
  switch (protect & 0xFFu) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE: return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE: return PROT_EXEC;
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
  }
}

// The region that holds [address, address + size), or end().
std::map<uintptr_t, Region>::iterator RegionOf(VirtualTable& t, uintptr_t address, SIZE_T size) {
  auto it = t.regions.upper_bound(address);
  if (it == t.regions.begin()) return t.regions.end();
  --it;
  if (address + size > it->first + it->second.size) return t.regions.end();
  return it;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  bool mapped = false;
  void* data = AllocData(bytes, (flags & GMEM_ZEROINIT) != 0, &mapped);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* handle = data;
  if (flags & GMEM_MOVEABLE) handle = new MoveableHandle{data};
  GlobalTable& t = Globals();
  std::lock_guard<std::mutex> hold(t.lock);
  t.blocks[handle] = GlobalBlock{data, bytes, flags, 0, mapped};
  return handle;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  GlobalTable& t = Globals();
  std::unique_lock<std::mutex> hold(t.lock);
  auto it = t.blocks.find(mem);
  if (it == t.blocks.end()) {
    hold.unlock();
    Verifier::Fail("GlobalFree of %p, which is not a live global block", mem);
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  GlobalBlock block = it->second;
  t.blocks.erase(it);
  hold.unlock();
  FreeData(block);
  if (block.flags & GMEM_MOVEABLE) delete static_cast<MoveableHandle*>(mem);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL mem) {
  GlobalTable& t = Globals();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.blocks.find(mem);
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second.flags & GMEM_MOVEABLE) ++it->second.locks;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
  GlobalTable& t = Globals();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.blocks.find(mem);
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  GlobalBlock& b = it->second;
  if (!(b.flags & GMEM_MOVEABLE)) return FALSE;  // a fixed block is never locked
  if (b.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --b.locks;
  if (b.locks == 0) SetLastError(NO_ERROR);
  return b.locks != 0;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  GlobalTable& t = Globals();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.blocks.find(mem);
  if (it == t.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

HGLOBAL GlobalHandle(LPCVOID mem) {
  GlobalTable& t = Globals();
  std::lock_guard<std::mutex> hold(t.lock);
  for (auto& [handle, block] : t.blocks)
    if (block.data == mem) return handle;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  int prot = ProtOf(protect);
  if (size == 0 || prot < 0 || !(allocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T bytes = RoundPages(size);
  VirtualTable& t = Virtuals();
  std::lock_guard<std::mutex> hold(t.lock);
  if (address) {
    // Committing pages of a region reserved before.
    uintptr_t page = reinterpret_cast<uintptr_t>(address) / UserMemory::kPageSize * UserMemory::kPageSize;
    SIZE_T span = RoundPages(reinterpret_cast<uintptr_t>(address) + size - page);
    if ((allocationType & MEM_RESERVE) || RegionOf(t, page, span) == t.regions.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    if (mprotect(reinterpret_cast<void*>(page), span, prot) != 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return reinterpret_cast<void*>(page);
  }
  int regionProt = (allocationType & MEM_COMMIT) ? prot : PROT_NONE;
  // Regions start on the target's allocation granularity: map more, then trim both ends.
  SIZE_T span = bytes + UserMemory::kAllocationGranularity;
  void* raw = mmap(nullptr, span, regionProt, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t base = (start + UserMemory::kAllocationGranularity - 1) / UserMemory::kAllocationGranularity *
                   UserMemory::kAllocationGranularity;
  if (base > start) munmap(raw, base - start);
  uintptr_t tail = base + bytes;
  if (start + span > tail) munmap(reinterpret_cast<void*>(tail), start + span - tail);
  void* p = reinterpret_cast<void*>(base);
  t.regions[reinterpret_cast<uintptr_t>(p)] = Region{bytes};
  return p;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  VirtualTable& t = Virtuals();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t base = reinterpret_cast<uintptr_t>(address);
  if (freeType == MEM_RELEASE) {
    auto it = t.regions.find(base);
    // Release takes the whole region from its base, with size 0.
    if (it == t.regions.end() || size != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    munmap(address, it->second.size);
    t.regions.erase(it);
    return TRUE;
  }
  if (freeType == MEM_DECOMMIT) {
    uintptr_t page = base / UserMemory::kPageSize * UserMemory::kPageSize;
    auto it = RegionOf(t, page, 1);
    if (it == t.regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    SIZE_T span = size ? RoundPages(base + size - page) : it->second.size - (page - it->first);
    if (RegionOf(t, page, span) == t.regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Decommitted pages read as zero when committed again.
    mmap(reinterpret_cast<void*>(page), span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

namespace UserMemory {

size_t CountGlobalBlocks() {
  GlobalTable& t = Globals();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.blocks.size();
}

size_t CountVirtualRegions() {
  VirtualTable& t = Virtuals();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.regions.size();
}

}  // namespace UserMemory
