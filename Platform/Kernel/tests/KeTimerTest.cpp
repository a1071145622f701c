/*
 * Runs kernel timers on the simulated clock and checks the exact machine time of their expiries. A
 * periodic timer queues a DPC at each period until it is cancelled, either from the DPC itself or
 * from the test thread. Waiting or stalling moves the clock forward, so ten seconds of ticks is
 * repeatable. The one-shot test waits on the timer object directly, with no DPC.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kernel/MachineClock.h"
#include "Kernel/Wdm.h"

namespace {

class KeTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { Machine::ResetForTest(); }
};

// A 50 Hz device timer: its DPC notes the time and the IRQL of every tick and signals the
// waiting thread after ten seconds.
struct Ticker {
  KTIMER timer;
  KDPC dpc;
  KEVENT done;
  std::vector<Machine::Time> ticks;
  bool allAtDispatch = true;

  static void Tick(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<Ticker*>(context);
    self->ticks.push_back(Machine::Peek());
    // Once one tick runs at another level the flag stays false, so a single check at the end
    // covers them all.
    self->allAtDispatch &= KeGetCurrentIrql() == DISPATCH_LEVEL;
    // 500 ticks of 20 ms make 10 s. Cancelling here, before the waiter is signalled, keeps a 501st
    // tick out of the list.
    if (self->ticks.size() == 500) {
      KeCancelTimer(&self->timer);
      KeSetEvent(&self->done, IO_NO_INCREMENT, FALSE);
    }
  }
};

std::vector<Machine::Time> RunTenSecondsAt50Hz(bool* atDispatch) {
  // Repeated here although the fixture does it too, because the second run must also start from
  // time zero for its ticks to equal the first run's.
  Machine::ResetForTest();
  Ticker t;
  KeInitializeTimerEx(&t.timer, NotificationTimer);
  KeInitializeDpc(&t.dpc, &Ticker::Tick, &t);
  KeInitializeEvent(&t.done, NotificationEvent, FALSE);
  LARGE_INTEGER due;
  due.QuadPart = -20 * Machine::kMillisecond;
  // The due time is in clock units and negative, so relative, while the period is a plain number
  // of milliseconds. Both are 20 ms, which spaces the first tick like the rest.
  KeSetTimerEx(&t.timer, due, 20, &t.dpc);
  LARGE_INTEGER timeout;
  // One second more than the ticks need, so a timer that stops early fails the test instead of
  // hanging it.
  timeout.QuadPart = -11 * Machine::kSecond;
  EXPECT_EQ(KeWaitForSingleObject(&t.done, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  *atDispatch = t.allAtDispatch;
  return t.ticks;
}

TEST_F(KeTimerTest, PeriodicTimerRunsTenSimulatedSecondsTheSameWayEveryTime) {
  bool atDispatch1 = false, atDispatch2 = false;
  std::vector<Machine::Time> first = RunTenSecondsAt50Hz(&atDispatch1);
  std::vector<Machine::Time> second = RunTenSecondsAt50Hz(&atDispatch2);
  ASSERT_EQ(first.size(), 500u);
  // Index 0 is due at 20 ms and index 499 at 500 * 20 ms, which is 10 s.
  for (size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(first[i], static_cast<Machine::Time>(i + 1) * 20 * Machine::kMillisecond) << "tick " << i;
  EXPECT_EQ(first, second);
  EXPECT_TRUE(atDispatch1 && atDispatch2);
  EXPECT_EQ(Machine::Peek(), 10 * Machine::kSecond);  // the wait ended with the last tick
}

TEST_F(KeTimerTest, OneShotTimerSignalsAndCancelReportsWhetherItWasSet) {
  KTIMER timer;
  KeInitializeTimer(&timer);
  LARGE_INTEGER due;
  due.QuadPart = -5 * Machine::kMillisecond;
  EXPECT_FALSE(KeSetTimer(&timer, due, nullptr));
  // Returns TRUE because the timer was still pending. The replacement leaves one expiry, at 5 ms.
  EXPECT_TRUE(KeSetTimer(&timer, due, nullptr));  // re-set replaces the pending one
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Machine::Peek(), 5 * Machine::kMillisecond);
  EXPECT_TRUE(KeReadStateTimer(&timer));
  EXPECT_FALSE(KeCancelTimer(&timer));  // already expired

  KeSetTimer(&timer, due, nullptr);
  // Setting the timer again cleared the signal left by the earlier expiry.
  EXPECT_FALSE(KeReadStateTimer(&timer));
  EXPECT_TRUE(KeCancelTimer(&timer));
  LARGE_INTEGER timeout;
  timeout.QuadPart = -Machine::kSecond;
  // The cancelled timer never becomes signalled, so the wait runs its full second.
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
}

TEST_F(KeTimerTest, CancelledPeriodicTimerQueuesNoMoreDpcs) {
  struct Count {
    int n = 0;
    static void Run(PKDPC, PVOID c, PVOID, PVOID) { ++static_cast<Count*>(c)->n; }
  } count;
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  KeInitializeDpc(&dpc, &Count::Run, &count);
  LARGE_INTEGER due;
  due.QuadPart = -10 * Machine::kMillisecond;
  KeSetTimerEx(&timer, due, 10, &dpc);
  Machine::Stall(35 * Machine::kMillisecond);
  // Ticks fall at 10, 20 and 30 ms; the next, at 40 ms, lies beyond the 35 ms stall.
  EXPECT_EQ(count.n, 3);
  EXPECT_TRUE(KeCancelTimer(&timer));
  // Long enough for ten more periods, so a timer that was still running would change the count.
  Machine::Stall(100 * Machine::kMillisecond);
  EXPECT_EQ(count.n, 3);
}

}  // namespace
