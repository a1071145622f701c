/*
 * Checks a machine whose time is simulated: it moves only when code polls, stalls or has nothing
 * left to do but wait. The fixture resets the clock before each test, so several tests compare
 * against absolute times counted from zero. Threads block in WaitUntil under the one WaitLock;
 * whoever changes a condition does so under that lock and then calls WakeWaiters. Scheduled
 * callbacks run as time passes their due point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Win/Verifier.h"

using namespace Machine;

class MachineClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
};

TEST_F(MachineClockTest, ReadsMoveSimulatedTimeAndPeekDoesNot) {
  Time a = Poll();
  Time b = Poll();
  EXPECT_EQ(b - a, kPollAdvance);
  EXPECT_EQ(Peek(), b);
}

TEST_F(MachineClockTest, StallFiresEventsInOrderAtTheirOwnTimes) {
  std::vector<std::pair<int, Time>> fired;
  // Scheduled out of order (3, 1, 2) so that the firing order can only come from the due times.
  ScheduleEvent(3 * kMillisecond, [&] { fired.push_back({3, Peek()}); });
  ScheduleEvent(1 * kMillisecond, [&] { fired.push_back({1, Peek()}); });
  EventId cancelled = ScheduleEvent(2 * kMillisecond, [&] { fired.push_back({2, Peek()}); });
  EXPECT_TRUE(CancelEvent(cancelled));
  // A second cancel of the same id finds nothing and answers false.
  EXPECT_FALSE(CancelEvent(cancelled));
  Stall(5 * kMillisecond);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, 1 * kMillisecond));
  EXPECT_EQ(fired[1], std::make_pair(3, 3 * kMillisecond));
  EXPECT_EQ(Peek(), 5 * kMillisecond);
}

TEST_F(MachineClockTest, WhenEveryThreadWaitsTimeJumpsToTheEarliestDeadline) {
  std::atomic<bool> done{false};
  Time wokeAt = 0;
  std::thread sleeper = StartThread([&] {
    Time deadline = Peek() + 2 * kSecond;
    {
      std::unique_lock<std::mutex> held(WaitLock());
      WaitUntil(held, [] { return false; }, deadline, "a sleep");
    }
    wokeAt = Peek();
    std::lock_guard<std::mutex> hold(WaitLock());
    done = true;
    WakeWaiters();
  });
  {
    std::unique_lock<std::mutex> held(WaitLock());
    EXPECT_TRUE(WaitUntil(held, [&] { return done.load(); }, kForever, "the sleeper"));
  }
  sleeper.join();
  // The sleep starts near time zero, so waking before 2 s would mean the deadline was cut short;
  // the millisecond above it leaves room for small advances.
  EXPECT_GE(wokeAt, 2 * kSecond);
  EXPECT_LT(wokeAt, 2 * kSecond + kMillisecond);
}

TEST_F(MachineClockTest, AWaitTimesOutAtItsDeadline) {
  Time start = Peek();
  {
    std::unique_lock<std::mutex> held(WaitLock());
    EXPECT_FALSE(WaitUntil(held, [] { return false; }, start + 10 * kMillisecond, "nothing"));
  }
  EXPECT_EQ(Peek(), start + 10 * kMillisecond);
}

TEST_F(MachineClockTest, EventsWakeAWaitingThread) {
  bool flag = false;
  ScheduleEvent(Peek() + 20 * kMillisecond, [&] {
    // The callback takes WaitLock itself, which works only if the waiting thread has let go of it
    // while events run.
    std::lock_guard<std::mutex> hold(WaitLock());
    flag = true;
    WakeWaiters();
  });
  {
    std::unique_lock<std::mutex> held(WaitLock());
    EXPECT_TRUE(WaitUntil(held, [&] { return flag; }, kForever, "the event"));
  }
  EXPECT_EQ(Peek(), 20 * kMillisecond);
}

TEST_F(MachineClockTest, WaitingWithNothingThatCanHappenIsReported) {
  EXPECT_DEATH(
      {
        std::unique_lock<std::mutex> held(WaitLock());
        WaitUntil(held, [] { return false; }, kForever, "a flag no one sets");
      },
      "deadlocked(.|\n)*a flag no one sets");
}

TEST_F(MachineClockTest, ACallbackThatWaitsBreaksTheRules) {
  Verifier::Capture capture;
  ScheduleEvent(Peek() + 1, [] {
    std::unique_lock<std::mutex> held(WaitLock());
    // The condition already holds, so the report comes from the call to wait, not from being
    // stuck.
    WaitUntil(held, [] { return true; }, kForever, "inside a callback");
  });
  Stall(10);
  EXPECT_TRUE(capture.Saw("callback waits"));
}

// With everyone else blocked, a thread that ends must leave the clock to the blocked ones: time
// moves on to their deadline.
TEST_F(MachineClockTest, WhenTheLastRunningThreadEndsTheBlockedMoveTime) {
  // Taken before the worker starts, so its 1 ms stall cannot shift the deadline: the worker ends
  // first, and the remaining time up to 100 ms must pass without it.
  const Time deadline = Peek() + 100 * kMillisecond;
  std::thread worker = StartThread([] { Stall(kMillisecond); });
  {
    std::unique_lock<std::mutex> held(WaitLock());
    EXPECT_FALSE(WaitUntil(held, [] { return false; }, deadline, "a sleep"));
  }
  worker.join();
  EXPECT_EQ(Peek(), 100 * kMillisecond);
}
