// Memory descriptor lists and the views they give: the system view and user views mapped into
// the current emulated process (the block's memfd mapped a second time).
#include <sys/mman.h>

#include <cstring>

#include "Kernel/FaultInjection.h"
#include "Kernel/Irql.h"
#include "Kernel/LeakCheck.h"
#include "Kernel/MmInternal.h"
#include "Kernel/Pool.h"
#include "Kernel/Process.h"
#include "Win/Verifier.h"

namespace Machine {
namespace {

// Builds, locks, maps and frees MDLs, keeping the records and user views in the books shared with
// contiguous memory, under one lock. An MDL is allocated and recorded, then either described as
// nonpaged or probed and locked; both fill in its page numbers and make it mappable. A kernel
// mapping only works out an address and caches it in the MDL, while a user mapping is a second
// mmap of the block's file, entered as a view and counted on the MDL. Teardown runs backwards:
// unmap the user views, unlock the pages, free the MDL. Breaking that order is reported through
// Verifier::Fail.
constexpr ULONG kMdlTag = 0x206C644D;  // "Mdl "
// Addresses below this are never valid (the target keeps the first 64 KB unmapped).
constexpr uintptr_t kLowestValidAddress = 0x10000;

IrpMdlAttach g_attach = nullptr;
FaultInjector g_probeFaults;
// The status that an injected probe failure raises; FailProbeAndLock replaces it.
std::atomic<NTSTATUS> g_probeStatus{STATUS_ACCESS_VIOLATION};
FaultInjector g_userMappingFaults;

// The emulated process record itself serves as the opaque PEPROCESS, so the cast is the whole
// conversion.
PEPROCESS ProcessObject(DWORD id) {
  return reinterpret_cast<PEPROCESS>(const_cast<Process*>(FindProcess(id)));
}

// Physical page numbers of the pages the MDL spans (0 where no contiguous block backs them).
void FillPfns(PMDL mdl) {
  ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
  PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
  std::lock_guard<std::mutex> held(Mm::B().lock);
  // Each page is located on its own, so a page outside a block gets 0 without affecting its
  // neighbours. For a block at physical 0x01000000, the page at offset 0x2000 gets 0x01002000 >>
  // 12 = 0x1002.
  for (ULONG i = 0; i < pages; ++i) {
    Mm::Location where = Mm::LocateLocked(static_cast<PUCHAR>(mdl->StartVa) + i * PAGE_SIZE);
    pfns[i] = where.block ? static_cast<PFN_NUMBER>((where.block->physical + where.offset) >> PAGE_SHIFT) : 0;
  }
}

bool MappedOrLocked(PMDL mdl) { return (mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL)) != 0; }

// The system view of the MDL's first byte: the kernel view of a block for a user view of it,
// otherwise the address itself (ordinary memory is visible to the kernel as it is).
PVOID SystemView(PMDL mdl) {
  std::lock_guard<std::mutex> held(Mm::B().lock);
  Mm::Location where = Mm::LocateLocked(MmGetMdlVirtualAddress(mdl));
  if (where.where == Mm::Where::UserView || where.where == Mm::Where::OtherProcessView) return where.kernel;
  return MmGetMdlVirtualAddress(mdl);
}

// Maps the MDL's pages a second time and returns the address of its first byte in the new view, or
// nullptr when that cannot be done; the caller turns nullptr into a raised status. The lock is
// held from the lookup to the entry in the books, so the block cannot be freed in between.
PVOID MapIntoUser(PMDL mdl) {
  PVOID first = MmGetMdlVirtualAddress(mdl);
  std::lock_guard<std::mutex> held(Mm::B().lock);
  Mm::Location where = Mm::LocateLocked(mdl->StartVa);
  if (!where.block || where.where == Mm::Where::OtherProcessView) {
    Verifier::Fail("MmMapLockedPages(UserMode) of %p: only contiguous memory can be mapped into a process here",
                   first);
    return nullptr;
  }
  // Whole pages from StartVa on: a ByteOffset of 0x345 with a ByteCount of 0x2000 gives 0x2345,
  // rounded up to 0x3000.
  size_t length = ROUND_TO_PAGES(mdl->ByteOffset + mdl->ByteCount);
  // mmap takes only page-aligned file offsets.
  size_t offset = where.offset & ~static_cast<size_t>(PAGE_SIZE - 1);
  if (offset + length > where.block->mapped) {
    Verifier::Fail("MmMapLockedPages(UserMode) of %p+%lu runs past its contiguous block", first,
                   static_cast<unsigned long>(mdl->ByteCount));
    return nullptr;
  }
  // MAP_SHARED on the block's own file makes this view and the kernel view show the same bytes.
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, where.block->fd, static_cast<off_t>(offset));
  if (base == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<uint8_t*>(base);
  // Keyed by the view's base, so that an address inside it is found with upper_bound. The kernel
  // address stored here is what later leads from the view back to its block.
  Mm::B().userViews[reinterpret_cast<uintptr_t>(bytes)] = Mm::UserView{
      CurrentProcessId(), mdl, bytes, length, where.block->kernel + offset, NextAllocationSerial()};
  ++Mm::B().mdls[mdl].userViews;
  // The view starts on a page boundary, so the offset of the first byte is added back.
  return bytes + mdl->ByteOffset;
}

}  // namespace

void SetIrpMdlAttach(IrpMdlAttach attach) { g_attach = attach; }

namespace Mm {

void FailProbeAndLock(unsigned n, NTSTATUS raised) {
  // The status is stored before the fault is armed, so a probe that hits the fault finds the
  // matching status.
  g_probeStatus.store(raised);
  g_probeFaults.FailNth(n);
}

void FailUserMapping(unsigned n) { g_userMappingFaults.FailNth(n); }

size_t MdlCount() {
  std::lock_guard<std::mutex> held(B().lock);
  return B().mdls.size();
}

size_t UserMappingCount() {
  std::lock_guard<std::mutex> held(B().lock);
  return B().userViews.size();
}

size_t UserMappingCount(DWORD processId) {
  std::lock_guard<std::mutex> held(B().lock);
  size_t n = 0;
  for (auto& [base, view] : B().userViews)
    if (view.process == processId) ++n;
  return n;
}

}  // namespace Mm
}  // namespace Machine

using namespace Machine;

// The page number array follows the MDL header directly, one entry for each page touched. An
// address ending in 0x345 with length 0x2000 touches three pages, although the length alone would
// fill two.
SIZE_T MmSizeOfMdl(PVOID base, SIZE_T length) {
  return sizeof(MDL) + ADDRESS_AND_SIZE_TO_SPAN_PAGES(base, length) * sizeof(PFN_NUMBER);
}

// Splits the address into a page-aligned StartVa and a ByteOffset: 0x12345 becomes 0x12000 and
// 0x345. The page number array is left untouched and nothing is entered in the books;
// IoAllocateMdl does both.
void MmInitializeMdl(PMDL mdl, PVOID baseVa, SIZE_T length) {
  mdl->Next = nullptr;
  mdl->Size = static_cast<CSHORT>(MmSizeOfMdl(baseVa, length));
  mdl->MdlFlags = 0;
  mdl->Process = nullptr;
  mdl->MappedSystemVa = nullptr;
  mdl->StartVa = PAGE_ALIGN(baseVa);
  mdl->ByteCount = static_cast<ULONG>(length);
  mdl->ByteOffset = BYTE_OFFSET(baseVa);
}

// Returns nullptr for a zero length or when the pool has no memory. With an IRP, the MDL is also
// handed to the registered attach function, after it has been recorded.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, struct _IRP* irp) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  if (length == 0) return nullptr;
  auto mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, MmSizeOfMdl(virtualAddress, length), kMdlTag));
  if (!mdl) return nullptr;
  MmInitializeMdl(mdl, virtualAddress, length);
  // MmInitializeMdl fills in the header only, so the page numbers are cleared here and read 0
  // until the MDL is built or locked.
  memset(MmGetMdlPfnArray(mdl), 0, ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, length) * sizeof(PFN_NUMBER));
  {
    std::lock_guard<std::mutex> held(Mm::B().lock);
    // The serial lets OutstandingSince tell this MDL from those allocated before a given point.
    Mm::B().mdls[mdl] = Mm::MdlRecord{NextAllocationSerial()};
  }
  if (irp) {
    if (g_attach)
      g_attach(irp, mdl, secondaryBuffer);
    else
      Verifier::Fail("IoAllocateMdl with an IRP, but no I/O manager is there to chain the MDL to it");
  }
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "IoFreeMdl");
  {
    std::lock_guard<std::mutex> held(Mm::B().lock);
    // The lookup comes before any read through the pointer, so an MDL that is already gone is
    // reported without being dereferenced.
    auto it = Mm::B().mdls.find(mdl);
    if (it == Mm::B().mdls.end()) {
      Verifier::Fail("IoFreeMdl of %p, which is not an allocated MDL (freed twice?)", static_cast<void*>(mdl));
      return;
    }
    if (it->second.userViews > 0) {
      // Kept, so that the mappings still name it and show up as leaks.
      Verifier::Fail("IoFreeMdl of %p while %d user mappings of it are alive", static_cast<void*>(mdl),
                     it->second.userViews);
      return;
    }
    // Unlike the two cases above, this one does not return: the MDL is still removed from the
    // books and its memory freed.
    if (mdl->MdlFlags & MDL_PAGES_LOCKED)
      Verifier::Fail("IoFreeMdl of %p whose pages are still locked (MmUnlockPages missing)", static_cast<void*>(mdl));
    Mm::B().mdls.erase(it);
  }
  ExFreePoolWithTag(mdl, kMdlTag);
}

// For memory that is resident anyway: no lock step is needed, and the address itself becomes the
// system address. The flag set here makes the MDL mappable and stays set through MmUnlockPages.
void MmBuildMdlForNonPagedPool(PMDL mdl) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "MmBuildMdlForNonPagedPool");
  bool paged = false;
  if (Pool::Contains(MmGetMdlVirtualAddress(mdl), &paged) && paged)
    Verifier::Fail("MmBuildMdlForNonPagedPool for %p, which is paged pool", MmGetMdlVirtualAddress(mdl));
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  FillPfns(mdl);
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) {
    Verifier::Fail("MmProbeAndLockPages of MDL %p whose pages are already locked", static_cast<void*>(mdl));
    return;
  }
  // The raise happens before the MDL is changed, so after a failed probe it is still unlocked and
  // must not be passed to MmUnlockPages.
  if (g_probeFaults.ShouldFail()) ExRaiseStatus(g_probeStatus.load());
  auto first = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
  if (first < kLowestValidAddress) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  Mm::Where where;
  {
    // The lock covers the lookup only. The checks below may raise, and FillPfns takes the same
    // non-recursive mutex again.
    std::lock_guard<std::mutex> held(Mm::B().lock);
    where = Mm::LocateLocked(MmGetMdlVirtualAddress(mdl)).where;
  }
  // A user-mode probe may not reach kernel memory, nor anybody's view but the caller's own.
  if (where == Mm::Where::OtherProcessView) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  // A kernel-mode probe of the same addresses passes; only the requested access mode makes the
  // difference.
  if (accessMode == UserMode && (where == Mm::Where::KernelBlock || where == Mm::Where::Pool))
    ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  // Only a user-mode lock ties the MDL to a process.
  mdl->Process = accessMode == UserMode ? ProcessObject(CurrentProcessId()) : nullptr;
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
  FillPfns(mdl);
}

void MmUnlockPages(PMDL mdl) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "MmUnlockPages");
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    Verifier::Fail("MmUnlockPages of MDL %p whose pages are not locked", static_cast<void*>(mdl));
    return;
  }
  {
    std::lock_guard<std::mutex> held(Mm::B().lock);
    auto it = Mm::B().mdls.find(mdl);
    // A find rather than operator[], which would create a record for an MDL that has none.
    if (it != Mm::B().mdls.end() && it->second.userViews > 0)
      Verifier::Fail("MmUnlockPages of MDL %p while %d user mappings of its pages are alive",
                     static_cast<void*>(mdl), it->second.userViews);
  }
  mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
  // A nonpaged MDL keeps its system address, because MmGetSystemAddressForMdlSafe goes on
  // returning it by the flag alone.
  if (!(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL)) mdl->MappedSystemVa = nullptr;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  // The first call works the address out and later calls return the stored one, until unlocking or
  // unmapping clears it.
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    Verifier::Fail("MmGetSystemAddressForMdlSafe of MDL %p whose pages are neither locked nor nonpaged",
                   static_cast<void*>(mdl));
    return nullptr;
  }
  mdl->MappedSystemVa = SystemView(mdl);
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return mdl->MappedSystemVa;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG) {
  if (!MappedOrLocked(mdl)) {
    Verifier::Fail("MmMapLockedPages of MDL %p whose pages are neither locked nor nonpaged", static_cast<void*>(mdl));
    return nullptr;
  }
  // Kernel mode creates no new mapping: it shares the cached system address, so repeated calls
  // return the same pointer. Only user mode goes on to the mmap.
  if (accessMode != UserMode) {
    Irql::RequireAtMost(DISPATCH_LEVEL, "MmMapLockedPages(KernelMode)");
    return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
  }
  Irql::RequireAtMost(APC_LEVEL, "MmMapLockedPages(UserMode)");
  // As on the target, a user mapping that cannot be made raises.
  if (g_userMappingFaults.ShouldFail()) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  PVOID address = MapIntoUser(mdl);
  if (!address) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  return address;
}

PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode) {
  return MmMapLockedPagesSpecifyCache(mdl, accessMode, MmCached, nullptr, TRUE, NormalPagePriority);
}

// Tries the address as a user view first, then as the MDL's system address, and reports it when it
// is neither.
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
  auto a = reinterpret_cast<uintptr_t>(baseAddress);
  std::unique_lock<std::mutex> held(Mm::B().lock);
  auto& views = Mm::B().userViews;
  // upper_bound finds the first view starting after the address, so only the one before it can
  // contain it. This accepts the pointer MapIntoUser returned, which lies ByteOffset bytes into
  // the view.
  auto it = views.upper_bound(a);
  if (it != views.begin() && a < std::prev(it)->first + std::prev(it)->second.length) {
    --it;
    Mm::UserView view = it->second;
    if (view.process != CurrentProcessId()) {
      // Left in place: unmapping it here would tear a hole into another address space.
      Verifier::Fail("MmUnmapLockedPages of %p, a mapping of process %lu, called in process %lu", baseAddress,
                     static_cast<unsigned long>(view.process), static_cast<unsigned long>(CurrentProcessId()));
      return;
    }
    if (view.mdl != mdl)
      Verifier::Fail("MmUnmapLockedPages of %p with MDL %p; it was mapped with MDL %p", baseAddress,
                     static_cast<void*>(mdl), static_cast<void*>(view.mdl));
    // The entry goes before the munmap. Once unmapped, the host may give the same address to a new
    // mapping, and that mapping's entry would use the same key.
    views.erase(it);
    // The count is taken from the MDL that made the view, even when the caller passed another one.
    auto record = Mm::B().mdls.find(view.mdl);
    if (record != Mm::B().mdls.end()) --record->second.userViews;
    held.unlock();
    Irql::RequireAtMost(APC_LEVEL, "MmUnmapLockedPages(user mapping)");
    munmap(view.base, view.length);
    return;
  }
  held.unlock();
  if (mdl && (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) &&
      baseAddress == mdl->MappedSystemVa) {
    // A nonpaged MDL's system address was never a separate mapping, so there is nothing to undo
    // and it stays usable.
    if (!(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL)) {
      mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
      mdl->MappedSystemVa = nullptr;
    }
    return;
  }
  Verifier::Fail("MmUnmapLockedPages of %p, which is not a mapping of MDL %p", baseAddress, static_cast<void*>(mdl));
}
