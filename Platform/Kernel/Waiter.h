// One emulated thread's side of a wait: where it sleeps and what ended the wait. Every emulated
// thread has one for its whole life; the wait queues of the objects (Kernel/MachineWait.h) point
// at it while the thread waits, and whoever satisfies the wait ends it here.
//
// In simulated mode a thread counts as blocked from the moment it parks until the wait is ended;
// the one that ends it counts it as running again before it can run, so "every emulated thread is
// blocked" is a plain count, and the last thread to park moves the clock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Kernel/AdaptiveMutex.h"
#include "Kernel/MachineClock.h"
#include "Kernel/MachineWait.h"

namespace Machine {

// Results of a wait besides the index of the object that satisfied it and kWaitTimeout.
constexpr int kWaitPending = -1;
constexpr int kWaitRecheck = -3;  // something may have changed: look again

class Waiter {
 public:
  Waiter();
  // The calling thread's, which becomes an emulated thread if it was not one.
  static Waiter& Current();

  // Opens a wait that ends at `deadline`, before anything can see the thread queued.
  void Begin(Time deadline, const char* what);
  // Ends an open wait with `result`; false when it had ended already. Any thread, any lock.
  bool End(int result);
  // The same, with the wake-up of a sleeping thread left to the caller: *wake is then the word
  // to pass to Wake (else nullptr).
  bool End(int result, std::atomic<int>** wake);
  static void Wake(std::atomic<int>* word);
  // Sleeps until the wait has ended (spinning briefly first in real mode) and returns how.
  int Park();

 private:
  friend struct SchedulerAccess;
  bool EndLocked(int result);  // under lock_

  // `lock_` guards the wait and orders the hand-over, so that what the ending thread did before
  // is seen by the woken one (and by the race detectors). The thread spins and sleeps on `ended_`
  // (a futex word, outside the race detectors' view: the host kernel reads it unlocked).
  AdaptiveMutex lock_;
  int result_ = kWaitPending;
  std::atomic<int> ended_{0};
  Time deadline_ = kForever;
  const char* what_ = nullptr;
  bool counted_ = false;  // counted as blocked (simulated mode)
  bool parked_ = false;   // asleep, or about to be, on ended_
  Waiter* next_ = nullptr;  // in the scheduler's list of emulated threads
  Waiter* prev_ = nullptr;
};

}  // namespace Machine
