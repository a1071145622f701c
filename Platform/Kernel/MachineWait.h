// Waiting on objects of the emulated machine at native cost.
//
// Every waitable object (an event, a mutex, a thread, a kernel dispatcher object, a critical
// section) is known by its address, its key. The key picks one of a fixed set of queues; the
// queue's lock (an ObjectLock) guards the object's state and its waiters. A thread that must
// block queues one wait block per object on the stack and sleeps on its own Waiter; a signal
// hands the object to the waiters it satisfies, in the order they came, and wakes only those,
// once the lock is let go. Nothing on these paths takes a machine-wide lock, broadcasts or
// allocates.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>

#include "Kernel/MachineClock.h"

namespace Machine {

// What a wait asks of an object. Both run under its ObjectLock; `thread` is the waiting thread's
// tag (its thread id where an object is owned, as a mutex is).
class Waitable {
 public:
  virtual bool IsSignaledFor(uint32_t thread) const = 0;
  // The wait of `thread` was satisfied by this object: take what it takes (an auto-reset
  // event's signal, a semaphore's count, a mutex's ownership).
  virtual void Satisfy(uint32_t thread) = 0;

 protected:
  ~Waitable() = default;
};

struct WaitItem {
  const void* key;
  Waitable* object;
};

constexpr int kWaitTimeout = -2;  // WaitForObjects: the deadline passed

// The lock over the state and the waiters of an object, for a scope. The threads that signals
// under it satisfied are woken when it is let go, so that none of them finds it still taken.
class ObjectLock {
 public:
  explicit ObjectLock(const void* key);
  ~ObjectLock();
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  const void* Key() const { return key_; }
  // A sleeping thread to wake when the lock is let go.
  void WakeLater(std::atomic<int>* word);

 private:
  static constexpr int kWakesKept = 8;  // more are woken at once
  const void* key_;
  std::atomic<int>* wakes_[kWakesKept];
  int wakeCount_ = 0;
};

// Waits until one of `items` (all of them with `all`) is signalled for `thread`, and satisfies it
// (them). Returns the index of the object that ended the wait (0 for all), or kWaitTimeout once
// `deadline` has passed; a deadline at or before now only tests the state. At most
// kMaxWaitObjects items.
constexpr uint32_t kMaxWaitObjects = 64;
int WaitForObjects(const WaitItem* items, uint32_t count, bool all, Time deadline, uint32_t thread, const char* what);

// After the object's state changed under `held`: hands the object to its waiters in the order
// they came, while it is signalled for the next, waking at most `most` of them.
void SignalWaiters(ObjectLock& held, Waitable& object, int most = INT_MAX);

// Sleeps the calling thread until `deadline` on the machine clock.
void SleepUntil(Time deadline, const char* what);

}  // namespace Machine
