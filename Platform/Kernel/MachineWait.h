// Waiting on objects of the emulated machine at native cost.
//
// Every waitable object (an event, a mutex, a thread, a kernel dispatcher object, a critical
// section) is known by its address, its key. The key picks one of a fixed set of queues; the
// queue's lock guards the object's state and its waiters. A thread that must block queues one
// wait block per object on the stack and sleeps on its own Waiter; a signal hands the object to
// the waiters it satisfies, in the order they came, and wakes only those. Nothing on these paths
// takes a machine-wide lock, broadcasts or allocates.
#pragma once

#include <climits>
#include <cstdint>
#include <mutex>

#include "Kernel/MachineClock.h"

namespace Machine {

// What a wait asks of an object. Both run under QueueLock(key) of the object; `thread` is the
// waiting thread's tag (its thread id where an object is owned, as a mutex is).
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

// The lock over the state and the waiters of the object known by `key`.
std::mutex& QueueLock(const void* key);

// Waits until one of `items` (all of them with `all`) is signalled for `thread`, and satisfies it
// (them). Returns the index of the object that ended the wait (0 for all), or kWaitTimeout once
// `deadline` has passed; a deadline at or before now only tests the state. At most
// kMaxWaitObjects items.
constexpr uint32_t kMaxWaitObjects = 64;
int WaitForObjects(const WaitItem* items, uint32_t count, bool all, Time deadline, uint32_t thread, const char* what);

// Under QueueLock(key), after the object's state changed: hands the object to its waiters in
// the order they came, while it is signalled for the next, waking at most `most` of them.
void SignalWaiters(const void* key, Waitable& object, int most = INT_MAX);

// Sleeps the calling thread until `deadline` on the machine clock.
void SleepUntil(Time deadline, const char* what);

}  // namespace Machine
