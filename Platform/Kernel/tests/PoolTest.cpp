/*
 * Checks the simulated kernel pool: blocks are counted per tag and in total, new ones are filled
 * with a known byte, and chosen allocations can be made to fail. Wrong frees and calls at too high
 * an IRQL become Verifier reports, which a Capture collects. Because the pool is shared, each test
 * frees what it allocates; the per-tag counts expect no leftovers under these two tags.
 */
#include <gtest/gtest.h>

#include "Kernel/LeakCheck.h"
#include "Kernel/Wdm.h"
#include "Win/Verifier.h"

namespace {

// A tag's characters run from the low byte up: 0x54 is 'T', so reports print the value as 'TstA'.
constexpr ULONG kTagA = 0x41747354;  // "TstA"
constexpr ULONG kTagB = 0x42747354;  // "TstB"

TEST(PoolTest, CountsLiveBlocksPerTagAndFillsNewBlocks) {
  size_t before = Machine::Pool::OutstandingCount();
  auto* a = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, 100, kTagA));
  PVOID b = ExAllocatePoolWithTag(PagedPool, 10, kTagB);
  PVOID c = ExAllocatePoolWithTag(NonPagedPool, 1, kTagA);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a[0], Machine::Pool::kPoolFillByte);
  // Index 99 is the last byte of the 100 requested, so the fill covers the whole block.
  EXPECT_EQ(a[99], Machine::Pool::kPoolFillByte);
  EXPECT_EQ(Machine::Pool::OutstandingCount(kTagA), 2u);
  EXPECT_EQ(Machine::Pool::OutstandingCount(kTagB), 1u);
  EXPECT_EQ(Machine::Pool::OutstandingCount(), before + 3);
  ExFreePoolWithTag(a, kTagA);
  ExFreePool(b);
  ExFreePool(c);
  EXPECT_EQ(Machine::Pool::OutstandingCount(kTagA), 0u);
  EXPECT_EQ(Machine::Pool::OutstandingCount(), before);
}

TEST(PoolTest, FailsTheNthAllocationOnly) {
  // Counts from this call on: the third allocation fails, and the fourth shows that the fault does
  // not repeat.
  Machine::Pool::FailAllocation(3);
  PVOID p1 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID p2 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID p3 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID p4 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  EXPECT_TRUE(p1 && p2 && p4);
  EXPECT_EQ(p3, nullptr);
  ExFreePool(p1);
  ExFreePool(p2);
  ExFreePool(p4);
}

TEST(PoolTest, TagFilteredFaultCountsOnlyThatTag) {
  // b2 is the fourth allocation but the second with kTagB; the kTagA ones in between do not
  // advance the count.
  Machine::Pool::FailAllocationWithTag(2, kTagB);
  PVOID a1 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID b1 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  PVOID a2 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  PVOID b2 = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  EXPECT_TRUE(a1 && b1 && a2);
  EXPECT_EQ(b2, nullptr);
  ExFreePool(a1);
  ExFreePool(b1);
  ExFreePool(a2);
}

TEST(PoolTest, DoubleFreeWrongTagAndPagedPoolAtDispatchAreReported) {
  Verifier::Capture capture;
  PVOID p = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  ExFreePoolWithTag(p, kTagB);
  EXPECT_TRUE(capture.Saw("with tag 'TstB', allocated with tag 'TstA'"));
  // The free with the wrong tag was reported yet released the block, so this one is a double free.
  ExFreePool(p);
  EXPECT_TRUE(capture.Saw("not an allocated pool block (freed twice?)"));

  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  PVOID paged = ExAllocatePoolWithTag(PagedPool, 8, kTagA);
  EXPECT_TRUE(capture.Saw("ExAllocatePoolWithTag(PagedPool) called at IRQL 2"));
  size_t reports = capture.Count();
  PVOID nonpaged = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  EXPECT_EQ(capture.Count(), reports);  // nonpaged pool is fine at DISPATCH_LEVEL
  ExFreePool(nonpaged);
  KeLowerIrql(old);
  // Paged pool may not be freed at DISPATCH_LEVEL either, so this waits until the IRQL is lowered.
  ExFreePool(paged);
}

TEST(PoolTest, LeakCheckNamesWhatWasAllocatedAfterTheMark) {
  // Allocated before the mark and still live at both checks, it must not appear in either.
  PVOID older = ExAllocatePoolWithTag(NonPagedPool, 8, kTagA);
  Machine::LeakMark mark = Machine::TakeLeakMark();
  PVOID leaked = ExAllocatePoolWithTag(NonPagedPool, 24, kTagB);
  PVOID freed = ExAllocatePoolWithTag(NonPagedPool, 8, kTagB);
  ExFreePool(freed);
  {
    Verifier::Capture capture;
    EXPECT_FALSE(Machine::CheckLeaksSince(mark, "board removal"));
    // Just the 24-byte block is named: the 8-byte one with the same tag was freed before the
    // check.
    EXPECT_TRUE(capture.Saw("board removal: 1 kernel resources leaked: pool tag 'TstB': 1 blocks (24 bytes);"));
  }
  ExFreePool(leaked);
  EXPECT_TRUE(Machine::CheckLeaksSince(mark, "board removal"));
  ExFreePool(older);
}

}  // namespace
