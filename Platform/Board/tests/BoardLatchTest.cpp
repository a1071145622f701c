/*
 * Checks the video field timing of a simulated board by moving the machine clock and looking at
 * the result. Some tests read the latch over the guest bus as the driver would, others ask the
 * field clock directly or register a listener. Times are in 100 ns units, so a 20 ms field is
 * 200000.
 */
#include "Board/LumoBoard.h"

#include <gtest/gtest.h>

#include <vector>

#include "BusMaster.h"

namespace {

using namespace SimBoard;
using SimBoardTest::BusMaster;

class BoardLatchTest : public ::testing::Test {
 protected:
  // The machine clock is shared by the tests, so each one starts from a fresh clock.
  void SetUp() override { Machine::ResetForTest(); }
  static uint8_t Latch(BusMaster& m) {
    uint8_t v = 0xEE;
    EXPECT_TRUE(m.ReadGuestEx(7, 0, v));
    return v & 3;
  }
};

TEST_F(BoardLatchTest, FieldIndicatorAndSyncAcrossFields) {
  LumoBoard board(BoardPreset::TarnPlus);  // 625 lines: 20 ms fields
  BusMaster m(board.Pci());
  const Machine::Time start = Machine::Peek();
  // Field 0 began at the start: sync active (bit 1 low), indicator 0.
  EXPECT_EQ(Latch(m), 0);
  // Subtracting the current time aims at an absolute moment, so time already spent does not shift
  // the check.
  Machine::Stall(start + 6000 - Machine::Peek());  // 0.6 ms in: sync over
  EXPECT_EQ(Latch(m), 2);
  Machine::Stall(start + 200000 + 100 - Machine::Peek());  // just into field 1
  EXPECT_EQ(Latch(m), 1);
  Machine::Stall(start + 200000 + 6000 - Machine::Peek());
  EXPECT_EQ(Latch(m), 3);
  Machine::Stall(start + 400000 + 100 - Machine::Peek());
  EXPECT_EQ(Latch(m), 0);
}

TEST_F(BoardLatchTest, FieldPeriodsOfBothLineSystems) {
  LumoBoard board(BoardPreset::VelaPlus);  // 525 lines
  FieldClock& clock = board.Fields();
  const Machine::Time origin = clock.FieldStartTime(0);
  // Three fields take 500500 units but one starts at 166833, the third rounded down. Adding
  // rounded periods would give 500499, so starts must be computed from the origin.
  EXPECT_EQ(clock.FieldStartTime(3) - origin, 500500);
  EXPECT_EQ(clock.FieldStartTime(1) - origin, 166833);
  EXPECT_EQ(clock.At(origin + 166832).Field, 0u);
  EXPECT_EQ(clock.At(origin + 166833).Field, 1u);
  clock.SetLineSystem(LineSystem::Lines625);
  const Machine::Time restart = clock.FieldStartTime(0);
  EXPECT_EQ(clock.At(restart + 199999).Field, 0u);
  EXPECT_EQ(clock.At(restart + 200000).Field, 1u);
}

TEST_F(BoardLatchTest, NoSignalFreezesTheIndicatorAndHoldsSyncInactive) {
  LumoBoard board(BoardPreset::TarnPlus);
  BusMaster m(board.Pci());
  Machine::Stall(200000 + 1000);  // in field 1, sync active
  board.Fields().SetSignal(false);
  // Five steps of 100000 span two and a half field periods, enough for a running indicator to
  // change.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Latch(m), 3) << "frozen indicator, no sync";
    Machine::Stall(100000);
  }
  board.Fields().SetSignal(true);
  EXPECT_EQ(Latch(m) & 2, 0) << "a field starts with the signal";
}

TEST_F(BoardLatchTest, ListenersGetEveryFieldStartOnTheMachineClock) {
  LumoBoard board(BoardPreset::TarnPlus);
  std::vector<std::pair<uint64_t, Machine::Time>> starts;
  board.Fields().AddListener([&](uint64_t field) { starts.push_back({field, Machine::Peek()}); });
  // Field 0 began before the listener was added, so the three starts reported are fields 1 to 3.
  Machine::Stall(3 * 200000 + 10);
  ASSERT_EQ(starts.size(), 3u);
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].first, i + 1);
    EXPECT_EQ(starts[i].second, board.Fields().FieldStartTime(i + 1));
  }
  board.Fields().SetSignal(false);
  Machine::Stall(5 * 200000);
  EXPECT_EQ(starts.size(), 3u);
}

TEST_F(BoardLatchTest, AbsentLatchTimesOut) {
  LumoBoard board(BoardPreset::TarnPlus);
  board.Latch().SetPresent(false);
  BusMaster m(board.Pci());
  uint8_t v = 0;
  EXPECT_FALSE(m.ReadGuestEx(7, 0, v));
}

}  // namespace
