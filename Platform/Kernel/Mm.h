// Memory manager: physically contiguous memory, memory descriptor lists and user mappings.
//
// Contiguous blocks are backed by a memfd and given a fake physical range below 4 GB; the
// kernel address is one mapping of the memfd. MmMapLockedPages(UserMode) maps the same pages a
// second time, at another address, for the current emulated process: kernel and user views of
// the same bytes differ, as on the target, so a mixed-up address shows up. The board's DMA
// reaches the blocks through PhysicalMemory.h.
//
// Checked rules: freeing what was not allocated, unmapping a user view from another process
// than the one it was mapped into, freeing an MDL whose pages are still locked or mapped,
// unlocking pages that are not locked.
#pragma once

#include <cstdint>
#include <string>

#include "Kernel/KeTypes.h"
#include "Kernel/Seh.h"

typedef enum _MEMORY_CACHING_TYPE {
  MmNonCached = 0,
  MmCached = 1,
  MmWriteCombined = 2,
  MmHardwareCoherentCached = 3,
  MmNonCachedUnordered = 4,
  MmUSWCCached = 5,
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
  LowPagePriority = 0,
  NormalPagePriority = 16,
  HighPagePriority = 32,
} MM_PAGE_PRIORITY;

typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

typedef ULONG PFN_NUMBER, *PPFN_NUMBER;

// --- Contiguous memory ---

// Page-aligned, physically contiguous, whose last byte lies at or below `highestAcceptableAddress`.
// nullptr when no such range is left, or on an injected failure. At most DISPATCH_LEVEL.
PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress);
void MmFreeContiguousMemory(PVOID baseAddress);
// Physical address of a byte of a contiguous block (kernel view or a user view of the current
// process); 0 for any other address.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress);
// True for addresses inside a pool block, a contiguous block, or a user view of the current
// process.
BOOLEAN MmIsAddressValid(PVOID virtualAddress);

// --- Memory descriptor lists ---

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010

// Followed in memory by one PFN_NUMBER per page spanned.
typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;
static_assert(sizeof(MDL) == 28);
static_assert(offsetof(MDL, MappedSystemVa) == 12 && offsetof(MDL, ByteCount) == 20 && offsetof(MDL, ByteOffset) == 24);

// `irp` may be nullptr. With an IRP the MDL is chained to it through the I/O manager's hook
// (Machine::SetIrpMdlAttach). nullptr on an injected pool failure.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   struct _IRP* irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// Raises (see Seh.h) STATUS_ACCESS_VIOLATION for an address that no memory backs, or the
// status given to Machine::Mm::FailProbeAndLock.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
SIZE_T MmSizeOfMdl(PVOID base, SIZE_T length);
void MmInitializeMdl(PMDL mdl, PVOID baseVa, SIZE_T length);

inline PVOID MmGetMdlVirtualAddress(PMDL mdl) {
  return static_cast<PUCHAR>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }
inline PPFN_NUMBER MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<PPFN_NUMBER>(mdl + 1); }

namespace Machine {

// The I/O manager installs this so that IoAllocateMdl with an IRP chains the MDL to it
// (Irp->MdlAddress, or the end of its chain for a secondary buffer).
using IrpMdlAttach = void (*)(struct _IRP* irp, PMDL mdl, BOOLEAN secondaryBuffer);
void SetIrpMdlAttach(IrpMdlAttach attach);

namespace Mm {

// Fault injection, "the nth call from now fails" (1 = the next, 0 disarms).
void FailContiguousAllocation(unsigned n);
void FailProbeAndLock(unsigned n, NTSTATUS raised = STATUS_ACCESS_VIOLATION);
void FailUserMapping(unsigned n);

// Live objects, for leak checks.
size_t ContiguousBlockCount();
size_t MdlCount();
size_t UserMappingCount();                  // every process
size_t UserMappingCount(DWORD processId);   // one process
// Contiguous blocks, MDLs and user mappings made after `serial` and still alive.
size_t OutstandingSince(uint64_t serial, std::string* report);

}  // namespace Mm
}  // namespace Machine
