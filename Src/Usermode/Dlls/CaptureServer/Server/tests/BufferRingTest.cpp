/*
 * Drives the buffer ring by hand on one thread, with no board behind it. Each test plays both the
 * library, which takes headers with GetFree and marks them filled, and the writer, which fetches
 * them with GetFilled and returns them with Release. Ring order has to survive wrapping, an early
 * release and a refused Free.
 */
#include "BufferRing.h"

#include <gtest/gtest.h>

#include "User/WinBase.h"

namespace {

TEST(BufferRing, AllocLaysOutFreeHeadersOverOneBlockWithDefaultsForZero) {
  CBufferRing ring;
  ASSERT_EQ(ring.Alloc(0, 0), 0);
  EXPECT_EQ(ring.Count(), kRingDefaultCount);
  EXPECT_EQ(ring.BufferSize(), kRingDefaultSize);
  for (int i = 0; i < ring.Count(); ++i) {
    EXPECT_EQ(ring.Header(i)->cbSize, 40u);
    EXPECT_EQ(ring.Header(i)->pData, ring.Header(0)->pData + static_cast<size_t>(i) * kRingDefaultSize);
    EXPECT_EQ(CBufferRing::State(ring.Header(i)), BUFSTATE_FREE);
  }
  EXPECT_EQ(ring.Header(1)->pData[0], kRingFillByte);
  EXPECT_EQ(ring.Free(), 0);
  int busy = 0;
  // With the block freed there are no headers to count, so the call fails instead of reporting
  // zero busy.
  EXPECT_EQ(ring.CountBusy(&busy), -1);
}

TEST(BufferRing, HeadersPassFreeQueuedFilledWritingFreeInRingOrderAndWrap) {
  CBufferRing ring;
  ASSERT_EQ(ring.Alloc(2, 1024), 0);
  // Three rounds over two buffers take the free and the filled position past the end of the ring
  // more than once.
  for (int round = 0; round < 3; ++round) {
    BUFFERHDR* a = nullptr;
    BUFFERHDR* b = nullptr;
    BUFFERHDR* none = nullptr;
    ASSERT_EQ(ring.GetFree(&a), 0);
    ASSERT_EQ(ring.GetFree(&b), 0);
    EXPECT_EQ(ring.GetFree(&none), -1);  // both out with the library
    EXPECT_EQ(a->cbBuffer, 1024u);
    EXPECT_EQ(CBufferRing::State(a), BUFSTATE_QUEUED);
    BUFFERHDR* got = nullptr;
    EXPECT_EQ(ring.GetFilled(&got), -1);  // nothing filled yet
    CBufferRing::SetState(a, BUFSTATE_FILLED);
    CBufferRing::SetState(b, BUFSTATE_FILLED);
    ASSERT_EQ(ring.GetFilled(&got), 0);
    EXPECT_EQ(got, a);
    EXPECT_EQ(CBufferRing::State(a), BUFSTATE_WRITING);
    int busy = 0;
    ASSERT_EQ(ring.CountBusy(&busy), 0);
    // One is being written and the other is still filled: both count as busy.
    EXPECT_EQ(busy, 2);
    ring.Release(a);
    ASSERT_EQ(ring.GetFilled(&got), 0);
    EXPECT_EQ(got, b);
    ring.Release(b);
  }
}

TEST(BufferRing, ABufferDroppedBeforeTheWriterSawItKeepsTheFilledIndexInStep) {
  CBufferRing ring;
  ASSERT_EQ(ring.Alloc(3, 1024), 0);
  BUFFERHDR* h[3];
  for (auto& p : h) ASSERT_EQ(ring.GetFree(&p), 0);
  // The filled position has to step past this slot too. If it stayed on h[0], GetFilled would find
  // a free header there and fail although h[1] is filled.
  ring.Release(h[0]);  // came back empty: dropped without a GetFilled
  CBufferRing::SetState(h[1], BUFSTATE_FILLED);
  BUFFERHDR* got = nullptr;
  ASSERT_EQ(ring.GetFilled(&got), 0);
  EXPECT_EQ(got, h[1]);
}

TEST(BufferRing, FreeRefusesWhileTheLibraryHoldsABufferAndKeepsTheMemory) {
  CBufferRing ring;
  ASSERT_EQ(ring.Alloc(2, 1024), 0);
  BUFFERHDR* held = nullptr;
  ASSERT_EQ(ring.GetFree(&held), 0);
  const DWORD before = GetTickCount();
  EXPECT_EQ(ring.Free(), -1);
  // There is one wait fewer than there are checks, hence the minus one in the lower bound.
  EXPECT_GE(GetTickCount() - before, (kRingFreeChecks - 1) * kRingFreeCheckMs);
  EXPECT_TRUE(ring.HasMemory());
  ring.Release(held);
  EXPECT_EQ(ring.Free(), 0);
  EXPECT_FALSE(ring.HasMemory());
}

}  // namespace
