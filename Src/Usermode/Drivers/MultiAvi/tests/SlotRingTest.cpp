// The slot ring against a library stand-in that keeps every buffer until the test gives it back.
#include "SlotRing.h"

#include <gtest/gtest.h>

#include <vector>

#include "Kernel/MachineClock.h"
#include "RingHost.h"

namespace {

// Buffers are kept in the order they were queued, so on the ring's first round held[i] is the
// buffer of slot i.
struct HoldingStream {
  std::vector<BUFFERHDR*> held;
  LONG AddBuffer(BUFFERHDR* slot, const CRefTime*) {
    held.push_back(slot);
    // Zero makes Queue count the buffer as accepted.
    return 0;
  }
};

class SlotRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    ASSERT_TRUE(ring_.Make());
    sample_ = samples_.Add(std::vector<BYTE>(100, 7));
  }
  bool Queue() { return ring_.Queue(stream_, sample_, &host_, 0, nullptr, &result_); }

  RingTest::RecordingHost host_;
  RingTest::Samples samples_;
  BUFFERHDR* sample_ = nullptr;
  HoldingStream stream_;
  CSlotRing ring_{3};
  LONG result_ = 0;
};

TEST_F(SlotRingTest, AFullRingRefusesUntilASlotComesBackInItsTurn) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Queue());
  EXPECT_FALSE(Queue());
  // Three accepted calls lock once each; the refused fourth must add no lock.
  EXPECT_EQ(host_.Locks(), 3) << "a taken slot is not touched";
  // Slot 1 back first: the ring still waits for slot 0, the next in turn.
  ASSERT_TRUE(ring_.Done(stream_.held[1], &host_, 0));
  EXPECT_FALSE(Queue());
  ASSERT_TRUE(ring_.Done(stream_.held[0], &host_, 0));
  EXPECT_TRUE(Queue());
  // Four buffers accepted less two given back leaves two with the library: slot 2 and the reused
  // slot 0.
  EXPECT_EQ(ring_.Queued(), 2);
  EXPECT_EQ(ring_.DoneCount(), 2);
  EXPECT_EQ(host_.Signals(), 2);
  // A header that is not one of the ring's slots must be turned down.
  BUFFERHDR foreign{};
  EXPECT_FALSE(ring_.Done(&foreign, &host_, 0));
  EXPECT_FALSE(host_.Mismatched());
}

TEST_F(SlotRingTest, SlotsTheLibraryKeepsEndTheWaitAfterFiveSecondsAndKeepTheirMemory) {
  ASSERT_TRUE(Queue());
  const auto start = Machine::Peek();
  EXPECT_FALSE(ring_.WaitDrained());
  EXPECT_GE(Machine::Peek() - start, CSlotRing::kDrainWaitMs * Machine::kMillisecond);
  // held[0] still points into slot 0, so this Free must leave it alone; the Done below uses that
  // pointer.
  ring_.Free();
  ASSERT_NE(ring_.Slot(0), nullptr) << "the library still holds a slot";

  ASSERT_TRUE(ring_.Done(stream_.held[0], &host_, 0));
  EXPECT_TRUE(ring_.WaitDrained());
  // With the slot back, a second Free can release what the first had to keep.
  ring_.Free();
  EXPECT_EQ(ring_.Slot(0), nullptr);
}

}  // namespace
