/*
 * Covers events, waits and spin locks on the simulated machine clock. The fixture resets the
 * machine, so time starts from zero and a wait's end can be checked exactly instead of within a
 * tolerance. Waits at raised IRQL and wrong uses of spin locks are checked through the verifier's
 * captured messages, and the calls must still return afterwards. Exclusion between threads is
 * checked by counting how many are inside the locked region.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Kernel/MachineClock.h"
#include "Kernel/Wdm.h"
#include "Win/Verifier.h"

namespace {

class KeSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { Machine::ResetForTest(); }
};

LARGE_INTEGER Relative(Machine::Time t) {
  LARGE_INTEGER v;
  // A negative value means an interval from now and a positive one an absolute time, so 250 ms
  // goes in as minus 250 ms.
  v.QuadPart = -t;
  return v;
}

TEST_F(KeSyncTest, SynchronizationEventSatisfiesOneWaitNotificationEventStaysSet) {
  KEVENT sync, notification;
  KeInitializeEvent(&sync, SynchronizationEvent, TRUE);
  KeInitializeEvent(&notification, NotificationEvent, TRUE);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  // The first wait consumed the synchronization event's signal, so the second finds it clear. The
  // zero time-out turns that into STATUS_TIMEOUT instead of blocking.
  EXPECT_EQ(KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  // Reset and set return the state from before the call: 1 here because the event was set, then 0
  // from the set that follows the reset.
  EXPECT_EQ(KeResetEvent(&notification), 1);
  EXPECT_EQ(KeReadStateEvent(&notification), 0);
  EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeReadStateEvent(&notification), 1);
  KeClearEvent(&notification);
  EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST_F(KeSyncTest, TimeOutsEndAtTheirMachineTimeRelativeAndAbsolute) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  Machine::Time start = Machine::Peek();
  LARGE_INTEGER relative = Relative(250 * Machine::kMillisecond);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &relative), STATUS_TIMEOUT);
  EXPECT_EQ(Machine::Peek(), start + 250 * Machine::kMillisecond);

  LARGE_INTEGER absolute;
  absolute.QuadPart = 2 * Machine::kSecond;
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &absolute), STATUS_TIMEOUT);
  // The first wait ended at 250 ms. The absolute time-out ends at 2 s on the clock, not 2 s later
  // at 2.25 s.
  EXPECT_EQ(Machine::Peek(), 2 * Machine::kSecond);
}

TEST_F(KeSyncTest, AWaitEndsWhenAnotherThreadSetsTheEvent) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  std::thread setter = Machine::StartThread([&] {
    LARGE_INTEGER delay = Relative(30 * Machine::kMillisecond);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  });
  LARGE_INTEGER timeout = Relative(Machine::kSecond);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS);
  // The wait ends when the setter's 30 ms delay does, and the unused rest of the one-second
  // time-out adds no machine time.
  EXPECT_EQ(Machine::Peek(), 30 * Machine::kMillisecond);
  EXPECT_EQ(KeReadStateEvent(&event), 0);  // the wait consumed it
  setter.join();
}

TEST_F(KeSyncTest, BlockingWaitsAboveApcLevelAreReportedZeroTimeOutIsAllowed) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  Verifier::Capture capture;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  LARGE_INTEGER zero{};
  // A zero time-out only tests the event and cannot block, so it is legal at dispatch level and
  // nothing is reported.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(capture.Count(), 0u);
  LARGE_INTEGER timeout = Relative(Machine::kMillisecond);
  Machine::Time before = Machine::Peek();
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_EQ(Machine::Peek(), before);  // it did not block
  EXPECT_TRUE(capture.Saw("KeWaitForSingleObject with a time-out at IRQL 2"));
  // The event is never set and there is no time-out, so this returns only because the illegal wait
  // is reported and not carried out.
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  EXPECT_TRUE(capture.Saw("no time-out at IRQL 2"));
  KeLowerIrql(old);
}

TEST_F(KeSyncTest, SpinLockRaisesToDispatchAndRestoresTheLevel) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  // The old level is handed to the caller, who must pass it back to the release so the IRQL
  // returns to where it was.
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  EXPECT_TRUE(Machine::DispatchLockHeldByCurrentThread());
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_FALSE(Machine::DispatchLockHeldByCurrentThread());
  // A free lock is zero again, as KeInitializeSpinLock leaves it.
  EXPECT_EQ(lock, 0u);
}

TEST_F(KeSyncTest, SpinLockMisuseIsReported) {
  Verifier::Capture capture;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  // The level is already DISPATCH_LEVEL here, so what is wrong is the repeat: the thread already
  // holds the lock. On a real machine it would spin forever.
  KeAcquireSpinLockAtDpcLevel(&lock);
  EXPECT_TRUE(capture.Saw("acquired again by the thread that holds it"));
  KeReleaseSpinLock(&lock, old);
  // Releases do not have to match the repeated acquire: after the release above, the thread no
  // longer holds the lock.
  KeReleaseSpinLock(&lock, old);
  EXPECT_TRUE(capture.Saw("released by a thread that does not hold it"));
  // The releases brought the level back to PASSIVE_LEVEL (0), too low for the variant that expects
  // its caller to be at dispatch level already.
  KeAcquireSpinLockAtDpcLevel(&lock);
  EXPECT_TRUE(capture.Saw("KeAcquireSpinLockAtDpcLevel called at IRQL 0"));
  KeReleaseSpinLockFromDpcLevel(&lock);
}

TEST_F(KeSyncTest, SpinLockExcludesAnotherThread) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto worker = [&] {
    for (int i = 0; i < 2000; ++i) {
      KIRQL old;
      KeAcquireSpinLock(&lock, &old);
      // A previous count other than 0 means the other thread is between its own acquire and
      // release.
      if (inside.fetch_add(1) != 0) overlap = true;
      inside.fetch_sub(1);
      KeReleaseSpinLock(&lock, old);
    }
  };
  std::thread other = Machine::StartThread(worker);
  // This thread runs the same 2000 passes alongside the other one, so both compete for the lock.
  worker();
  other.join();
  EXPECT_FALSE(overlap.load());
}

}  // namespace
