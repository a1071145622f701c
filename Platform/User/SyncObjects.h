// The waitable kernel32 objects behind handles. Their state is guarded by
// their Machine::ObjectLock, the lock of their waiters.
#pragma once

#include <atomic>

#include "User/Handles.h"
#include "User/WinBase.h"

namespace UserSync {

// The queue of waiters of an object is found by its address as an Object.
inline const void* KeyOf(const UserHandles::Object* object) { return object; }

// The state changes under the object's lock. It is atomic so that a set or reset that would
// leave it as it is can be answered without that lock: such a call takes effect at the moment
// it reads the state, before any wait that consumes it.
class Event : public UserHandles::Object {
 public:
  Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaled() const { return signaled_.load(); }
  bool IsSignaledFor(uint32_t) const override { return IsSignaled(); }
  void Satisfy(uint32_t) override {
    if (!manualReset_) signaled_.store(false);
  }
  // True when the state changed.
  bool Set(bool signaled) { return signaled_.exchange(signaled) != signaled; }
  bool ManualReset() const { return manualReset_; }

 private:
  bool manualReset_;
  std::atomic<bool> signaled_;
};

class Mutex : public UserHandles::Object {
 public:
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(uint32_t thread) const override { return owner_ == 0 || owner_ == thread; }
  void Satisfy(uint32_t thread) override {
    owner_ = thread;
    ++recursion_;
  }
  // False when `thread` does not own it.
  bool Release(DWORD thread) {
    if (owner_ != thread) return false;
    if (--recursion_ == 0) owner_ = 0;
    return true;
  }

 private:
  DWORD owner_ = 0;
  int recursion_ = 0;
};

class Semaphore : public UserHandles::Object {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(uint32_t) const override { return count_ > 0; }
  void Satisfy(uint32_t) override { --count_; }
  // False when the count would pass the maximum.
  bool Release(LONG n, LONG* previous) {
    if (n <= 0 || count_ + n > maximum_) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

// `finished_` and `exitCode_` under the object's lock; `suspended_` and `priority_` under
// Machine::WaitLock().
class Thread : public UserHandles::Object {
 public:
  explicit Thread(bool suspended) : suspended_(suspended) {}
  bool IsWaitable() const override { return true; }
  bool IsSignaledFor(uint32_t) const override { return finished_; }
  bool finished_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  bool suspended_;
  int priority_ = THREAD_PRIORITY_NORMAL;
  DWORD id_ = 0;
};

}  // namespace UserSync
