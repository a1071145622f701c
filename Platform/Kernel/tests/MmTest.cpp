/*
 * Exercises the simulated memory manager along the path a driver takes: allocate a contiguous
 * block, describe it with an MDL, lock its pages, map it into a process, and undo all that in
 * reverse. Area does the kernel half of this for most tests, while the user mapping is made and
 * removed by the test itself. Mappings belong to the current process, which ProcessScope or an
 * attach changes. Misuse is reported to the Verifier, where a Capture lets the test look for the
 * text; injected failures either return null or raise an exception.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kernel/LeakCheck.h"
#include "Kernel/PhysicalMemory.h"
#include "Kernel/Process.h"
#include "Kernel/Wdm.h"
#include "Win/Verifier.h"

namespace {

// The limit is the highest acceptable byte address, inclusive, which is why the range test
// compares pa + size - 1 with it.
PHYSICAL_ADDRESS Below4G() {
  PHYSICAL_ADDRESS highest;
  highest.QuadPart = 0xFFFFFFFF;
  return highest;
}

// A contiguous area with its MDL, built and locked as a driver does at start.
struct Area {
  PUCHAR kernel = nullptr;
  PMDL mdl = nullptr;
  explicit Area(SIZE_T size) {
    kernel = static_cast<PUCHAR>(MmAllocateContiguousMemory(size, Below4G()));
    // On failure both pointers stay null and the destructor does nothing, so a test must check
    // kernel before it uses the area.
    if (!kernel) return;
    mdl = IoAllocateMdl(kernel, static_cast<ULONG>(size), FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
  }
  ~Area() {
    // The order matters: the pages are unlocked while the MDL still exists, and the block goes
    // last because the MDL describes its pages. A user mapping of the area has to be gone before
    // this runs.
    if (mdl) {
      MmUnlockPages(mdl);
      IoFreeMdl(mdl);
    }
    if (kernel) MmFreeContiguousMemory(kernel);
  }
};

TEST(MmTest, ContiguousBlocksGetDistinctPhysicalRangesBelowTheLimit) {
  Area a(0x182000), b(0x2000);
  ASSERT_TRUE(a.kernel && b.kernel);
  EXPECT_EQ(BYTE_OFFSET(a.kernel), 0u);
  uint64_t pa = MmGetPhysicalAddress(a.kernel).QuadPart, pb = MmGetPhysicalAddress(b.kernel).QuadPart;
  EXPECT_NE(pa, 0u);
  EXPECT_LE(pa + 0x182000 - 1, 0xFFFFFFFFu);
  // Either block may lie lower, so both orders count as disjoint.
  EXPECT_TRUE(pb >= pa + 0x182000 || pa >= pb + 0x2000);
  EXPECT_EQ(MmGetPhysicalAddress(a.kernel + 0x1234).QuadPart, static_cast<LONGLONG>(pa + 0x1234));
  // The second page frame number is the first plus one, which shows that the pages really are
  // adjacent.
  EXPECT_EQ(MmGetMdlPfnArray(a.mdl)[1], (pa >> PAGE_SHIFT) + 1);
  // A stack variable lies in no contiguous block and so has no physical address here: the answer
  // is 0.
  int local = 0;
  EXPECT_EQ(MmGetPhysicalAddress(&local).QuadPart, 0);

  PHYSICAL_ADDRESS tooLow;
  tooLow.QuadPart = 0xFFFFF;  // nothing of the range is that low
  EXPECT_EQ(MmAllocateContiguousMemory(0x1000, tooLow), nullptr);
}

TEST(MmTest, InjectedContiguousFailureAndDoubleFree) {
  // The fault is spent by the first call; the same request right after it succeeds.
  Machine::Mm::FailContiguousAllocation(1);
  EXPECT_EQ(MmAllocateContiguousMemory(0x1000, Below4G()), nullptr);
  PVOID p = MmAllocateContiguousMemory(0x1000, Below4G());
  ASSERT_NE(p, nullptr);
  MmFreeContiguousMemory(p);
  Verifier::Capture capture;
  MmFreeContiguousMemory(p);
  EXPECT_TRUE(capture.Saw("not an allocated contiguous block (freed twice?)"));
}

TEST(MmTest, DmaReachesTheBlockAndIsCheckedAgainstItsBounds) {
  Area area(0x3000);
  ASSERT_TRUE(area.kernel);
  uint64_t physical = MmGetPhysicalAddress(area.kernel).QuadPart;
  const char text[] = "field 1";
  EXPECT_TRUE(Machine::DmaWrite(physical + 0x100, text, sizeof text));
  EXPECT_STREQ(reinterpret_cast<char*>(area.kernel + 0x100), text);
  // 0x2FFC + 4 is 0x3000, exactly the end of the block, so this last access is still inside.
  EXPECT_EQ(Machine::ResolvePhysical(physical + 0x2FFC, 4), area.kernel + 0x2FFC);

  Verifier::Capture capture;
  char sink[8];
  // The same start with 8 bytes would end at 0x3004, four bytes too far; the whole transfer is
  // refused.
  EXPECT_FALSE(Machine::DmaRead(physical + 0x2FFC, sink, 8));  // runs past the end
  EXPECT_TRUE(capture.Saw("outside any allocated contiguous block"));
  EXPECT_EQ(Machine::ResolvePhysical(0x1000, 4), nullptr);
  // One report for the overlong read and one for the address that belongs to no block.
  EXPECT_EQ(capture.Count(), 2u);
}

TEST(MmTest, UserMappingAliasesTheKernelViewAtAnotherAddress) {
  Area area(0x6000);
  ASSERT_TRUE(area.kernel);
  // Compared as a difference, so mappings that exist already do not disturb the test.
  size_t before = Machine::Mm::UserMappingCount(Machine::CurrentProcessId());
  auto* user = static_cast<PUCHAR>(MmMapLockedPagesSpecifyCache(area.mdl, UserMode, MmCached, nullptr, FALSE,
                                                                  NormalPagePriority));
  ASSERT_NE(user, nullptr);
  EXPECT_NE(user, area.kernel);
  // 0x4321 lies in the fifth page, so the alias is shown to hold beyond the first one.
  user[0x4321] = 0x5A;  // the application writes through its view
  EXPECT_EQ(area.kernel[0x4321], 0x5A);
  area.kernel[7] = 0xC3;
  EXPECT_EQ(user[7], 0xC3);
  // 0x5FFF is the last byte of the 0x6000 mapped.
  EXPECT_TRUE(MmIsAddressValid(user + 0x5FFF));
  EXPECT_EQ(MmGetPhysicalAddress(user + 16).QuadPart, MmGetPhysicalAddress(area.kernel + 16).QuadPart);
  EXPECT_EQ(Machine::Mm::UserMappingCount(Machine::CurrentProcessId()), before + 1);

  DWORD other = Machine::CreateProcessContext("other", false);
  {
    // Validity of a user address depends on the current process, so the same pointer fails here
    // and is good again once the scope ends.
    Machine::ProcessScope scope(other);
    EXPECT_FALSE(MmIsAddressValid(user));  // not mapped in this process
  }
  MmUnmapLockedPages(user, area.mdl);
  EXPECT_EQ(Machine::Mm::UserMappingCount(Machine::CurrentProcessId()), before);
  EXPECT_FALSE(MmIsAddressValid(user));
}

TEST(MmTest, UnmappingInAnotherProcessIsCaughtAndLeavesTheMapping) {
  Area area(0x1000);
  ASSERT_TRUE(area.kernel);
  PVOID user = MmMapLockedPages(area.mdl, UserMode);
  ASSERT_NE(user, nullptr);
  DWORD owner = Machine::CurrentProcessId();
  DWORD other = Machine::CreateProcessContext("intruder", false);
  {
    Verifier::Capture capture;
    Machine::ProcessScope scope(other);
    // The call is reported and otherwise ignored; the count and the write below confirm that the
    // owner's mapping survives.
    MmUnmapLockedPages(user, area.mdl);
    EXPECT_TRUE(capture.Saw("a mapping of process"));
    EXPECT_TRUE(capture.Saw("called in process"));
  }
  EXPECT_EQ(Machine::Mm::UserMappingCount(owner), 1u);
  static_cast<PUCHAR>(user)[0] = 1;  // still mapped for its owner
  MmUnmapLockedPages(user, area.mdl);
  EXPECT_EQ(Machine::Mm::UserMappingCount(owner), 0u);
}

TEST(MmTest, AttachingToTheOwnerUndoesItsMappingFromAnotherProcess) {
  Area area(0x1000);
  ASSERT_TRUE(area.kernel);
  DWORD owner = Machine::CreateProcessContext("owner", false);
  DWORD other = Machine::CreateProcessContext("closer", false);
  PVOID user = nullptr;
  PEPROCESS ownerProcess = nullptr;
  {
    Machine::ProcessScope scope(owner);
    user = MmMapLockedPages(area.mdl, UserMode);
    // Fetched inside the scope, because it answers for the process that is current at the call;
    // the pointer is needed later, when another process is current.
    ownerProcess = PsGetCurrentProcess();
  }
  Machine::ProcessScope scope(other);
  // Each attach saves the process it left in its own state, so the detaches must run in the
  // opposite order: inner goes back to owner, outer to other.
  KAPC_STATE outer, inner;
  KeStackAttachProcess(ownerProcess, &outer);
  EXPECT_EQ(Machine::CurrentProcessId(), owner);
  KeStackAttachProcess(IoGetCurrentProcess(), &inner);  // nesting returns step by step
  KeUnstackDetachProcess(&inner);
  EXPECT_EQ(Machine::CurrentProcessId(), owner);
  MmUnmapLockedPages(user, area.mdl);
  KeUnstackDetachProcess(&outer);
  EXPECT_EQ(Machine::CurrentProcessId(), other);
  EXPECT_EQ(Machine::Mm::UserMappingCount(owner), 0u);
  Verifier::Capture capture;
  // This state was already used to detach, so no attach is left for it to undo.
  KeUnstackDetachProcess(&outer);
  EXPECT_TRUE(capture.Saw("without a matching attach"));
}

TEST(MmTest, InjectedProbeFailureRaisesIntoTheHandler) {
  PVOID block = MmAllocateContiguousMemory(0x1000, Below4G());
  PMDL mdl = IoAllocateMdl(block, 0x1000, FALSE, FALSE, nullptr);
  Machine::Mm::FailProbeAndLock(1);
  // Starts as success so that a call that fails to raise shows up in the comparison below.
  NTSTATUS status = STATUS_SUCCESS;
  __try {
    MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
  } __except (EXCEPTION_EXECUTE_HANDLER) {
    status = GetExceptionCode();
  }
  EXPECT_EQ(status, STATUS_ACCESS_VIOLATION);
  // A probe that raised leaves the MDL unlocked, so it may be freed later without MmUnlockPages.
  EXPECT_EQ(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);

  // A user-mode probe of kernel memory raises as well.
  status = STATUS_SUCCESS;
  __try {
    // The injected failure was used up above; this one comes from asking for UserMode access to a
    // kernel address.
    MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
  } __except (EXCEPTION_EXECUTE_HANDLER) {
    status = GetExceptionCode();
  }
  EXPECT_EQ(status, STATUS_ACCESS_VIOLATION);
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(block);
}

TEST(MmTest, InjectedUserMappingFailureRaises) {
  Area area(0x1000);
  Machine::Mm::FailUserMapping(1);
  NTSTATUS status = STATUS_SUCCESS;
  PVOID user = nullptr;
  __try {
    // The raise skips the assignment, so user keeps its null. A driver that only tested the result
    // for null would never get as far as the test.
    user = MmMapLockedPages(area.mdl, UserMode);
  } __except (EXCEPTION_EXECUTE_HANDLER) {
    status = GetExceptionCode();
  }
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(user, nullptr);
  EXPECT_EQ(Machine::Mm::UserMappingCount(Machine::CurrentProcessId()), 0u);
}

TEST(MmTest, MdlDescribesItsBufferAndGivesTheSystemView) {
  Area area(0x3000);
  // 0x1010 is 0x10 bytes into the second page: the MDL keeps the full address, and its byte offset
  // counts from that page's start.
  PUCHAR middle = area.kernel + 0x1010;
  PMDL mdl = IoAllocateMdl(middle, 0x100, FALSE, FALSE, nullptr);
  EXPECT_EQ(MmGetMdlVirtualAddress(mdl), middle);
  EXPECT_EQ(MmGetMdlByteOffset(mdl), 0x10u);
  EXPECT_EQ(MmGetMdlByteCount(mdl), 0x100u);
  // For a kernel buffer that is always resident this takes the place of probe and lock, so no
  // MmUnlockPages follows, and the system address is the buffer itself.
  MmBuildMdlForNonPagedPool(mdl);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), middle);
  IoFreeMdl(mdl);

  // An MDL over the user view gives the kernel view as its system address.
  auto* user = static_cast<PUCHAR>(MmMapLockedPages(area.mdl, UserMode));
  PMDL userMdl = IoAllocateMdl(user + 0x2000, 0x80, FALSE, FALSE, nullptr);
  MmProbeAndLockPages(userMdl, UserMode, IoWriteAccess);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(userMdl, NormalPagePriority), area.kernel + 0x2000);
  // The second MDL locks pages through the user view, so it is unlocked and freed before that view
  // is unmapped.
  MmUnlockPages(userMdl);
  IoFreeMdl(userMdl);
  MmUnmapLockedPages(user, area.mdl);
}

TEST(MmTest, MdlMisuseIsReported) {
  // Declared before the area, so it is still capturing when the area's destructor runs.
  Verifier::Capture capture;
  Area area(0x1000);
  PMDL mdl = IoAllocateMdl(area.kernel, 0x1000, FALSE, FALSE, nullptr);
  // This MDL was allocated but never locked; the area's own MDL is a separate one.
  MmUnlockPages(mdl);
  EXPECT_TRUE(capture.Saw("whose pages are not locked"));
  MmProbeAndLockPages(mdl, KernelMode, IoReadAccess);
  IoFreeMdl(mdl);
  EXPECT_TRUE(capture.Saw("whose pages are still locked"));
  // Freeing the locked MDL above was reported but still took effect, so this second call finds no
  // MDL.
  IoFreeMdl(mdl);
  EXPECT_TRUE(capture.Saw("not an allocated MDL (freed twice?)"));
}

TEST(MmTest, LeakCheckReportsMdlsBlocksAndMappingsMadeAfterTheMark) {
  // Only resources made after this mark count, so whatever earlier tests or the process hold does
  // not matter.
  Machine::LeakMark mark = Machine::TakeLeakMark();
  PVOID block = MmAllocateContiguousMemory(0x2000, Below4G());
  PMDL mdl = IoAllocateMdl(block, 0x2000, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  PVOID user = MmMapLockedPages(mdl, UserMode);
  std::string report;
  // The block, the MDL (and its pool block) and the user mapping.
  EXPECT_EQ(Machine::CountLeaksSince(mark, &report), 4u);
  EXPECT_NE(report.find("contiguous block"), std::string::npos);
  EXPECT_NE(report.find("user mapping"), std::string::npos);
  EXPECT_NE(report.find("MDL"), std::string::npos);
  MmUnmapLockedPages(user, mdl);
  IoFreeMdl(mdl);
  MmFreeContiguousMemory(block);
  // With everything released in reverse order, the same mark now gives a clean result.
  EXPECT_TRUE(Machine::CheckLeaksSince(mark, "test"));
}

}  // namespace
