#include <gtest/gtest.h>

#include "Kernel/MachineClock.h"
#include "misc.h"

namespace {

class MiscTime : public ::testing::Test {
 protected:
  void SetUp() override { Machine::ResetForTest(); }
  void TearDown() override { Machine::ResetForTest(); }

  // A bounded poll as the driver's callers write it: ends when `limitMs` have passed.
  static ULONG PollFor(ULONG limitMs) {
    ULONG start = GetTime_ms();
    ULONG polls = 0;
    while (ElapsedMs(start) < limitMs) {
      ++polls;
      Machine::Stall(Machine::kMillisecond);
    }
    return polls;
  }
};

}  // namespace

TEST_F(MiscTime, TimeKeepsCountingPastThe429SecondMark) {
  // The low 32 bits of the 100-ns system time roll over here.
  Machine::Stall(0x100000000LL - 50 * Machine::kMillisecond);
  ULONG before = GetTime_ms();
  Machine::Stall(100 * Machine::kMillisecond);
  ULONG after = GetTime_ms();
  EXPECT_GT(after, before);
  EXPECT_GE(after - before, 100u);
  EXPECT_LT(after - before, 102u);
}

TEST_F(MiscTime, PollsSpanningTheWrapOfTheMillisecondCounterEndOnTime) {
  for (ULONG limit : {50u, 100u}) {
    Machine::ResetForTest();
    // 30 ms before the 32-bit millisecond count wraps to 0.
    Machine::Stall((0x100000000LL - 30) * Machine::kMillisecond);
    EXPECT_GT(GetTime_ms(), 0xFFFFFF00u);
    ULONG polls = PollFor(limit);
    EXPECT_GE(polls, limit - 1);
    EXPECT_LE(polls, limit + 1);
    EXPECT_LT(GetTime_ms(), 0x100u);  // the poll did run across the wrap
  }
}

TEST_F(MiscTime, WaitmsWaitsAtLeastTheTimeGiven) {
  Machine::Time start = Machine::Peek();
  Waitms(25);
  Machine::Time waited = Machine::Peek() - start;
  EXPECT_GE(waited, 25 * Machine::kMillisecond);
  EXPECT_LT(waited, 26 * Machine::kMillisecond);
}
