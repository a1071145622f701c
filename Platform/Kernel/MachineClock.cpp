#include "Kernel/MachineClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Win/Verifier.h"

namespace Machine {
namespace {

using Key = std::pair<Time, uint64_t>;  // due time, then order of scheduling

struct State {
  std::mutex lock;
  std::condition_variable wake;
  ClockMode mode = ClockMode::Simulated;
  Time now = 0;                       // simulated time
  int registered = 0;                 // emulated threads alive
  int blocked = 0;                    // of those, blocked in WaitUntil and not yet woken
  uint64_t generation = 0;            // bumped by every wake-up: all blocked threads recheck
  std::multimap<Time, const char*> waits;  // deadlines of the blocked, with what they wait for
  std::map<Key, std::function<void()>> events;
  std::unordered_map<EventId, Key> eventKeys;
  uint64_t nextEvent = 1;
  std::thread::id firing;             // the thread running event callbacks, if any
  // Real mode
  std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
  bool clockThreadStarted = false;
  std::condition_variable clockThreadWake;
};

// Never destroyed: emulated threads may still unregister while the process exits.
State& S() {
  static State* s = new State;
  return *s;
}

Time RealNow() {
  auto d = std::chrono::steady_clock::now() - S().realStart;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

Time NowLocked() { return S().mode == ClockMode::Real ? RealNow() : S().now; }

struct Registration {
  int refs = 0;
  ~Registration();
};
thread_local Registration t_reg;

// Every blocked thread must recheck: none of them counts as blocked until it has.
void WakeAllLocked() {
  ++S().generation;
  S().blocked = 0;
  S().wake.notify_all();
}

void RegisterLocked() {
  if (t_reg.refs++ == 0) ++S().registered;
}

void UnregisterLocked() {
  if (--t_reg.refs == 0) {
    --S().registered;
    WakeAllLocked();  // the rest may all be blocked now, and one of them must move time
  }
}

Registration::~Registration() {
  if (refs <= 0) return;
  std::lock_guard<std::mutex> hold(S().lock);
  refs = 1;
  UnregisterLocked();
}

void EnsureRegisteredLocked() {
  if (t_reg.refs == 0) RegisterLocked();  // lasts until the thread ends
}

// Runs the callbacks due up to `target` in order, then leaves the clock at `target` (simulated).
// Callbacks run without the lock. Only one thread fires at a time; a thread that finds another
// firing only moves the clock, and the firing thread picks up what became due.
void AdvanceToLocked(std::unique_lock<std::mutex>& held, Time target) {
  State& s = S();
  bool fired = false;
  if (s.firing == std::thread::id()) {
    s.firing = std::this_thread::get_id();
    while (!s.events.empty()) {
      auto first = s.events.begin();
      Time due = first->first.first;
      if (due > target) break;
      if (s.now < due) s.now = due;
      auto callback = std::move(first->second);
      s.eventKeys.erase(first->first.second);
      s.events.erase(first);
      held.unlock();
      callback();
      held.lock();
      fired = true;
    }
    s.firing = std::thread::id();
  }
  if (s.now < target) s.now = target;
  // Wake the blocked only when something happened that they may wait for.
  if (fired || (!s.waits.empty() && s.waits.begin()->first <= s.now)) WakeAllLocked();
}

void ReportDeadlock() {
  State& s = S();
  fprintf(stderr, "\n*** the emulated machine is deadlocked at %lld00 ns: all %d threads wait with no deadline:\n",
          static_cast<long long>(s.now), s.registered);
  for (auto& [deadline, what] : s.waits) fprintf(stderr, "    waiting for %s\n", what ? what : "(unnamed)");
  fflush(stderr);
  std::abort();
}

// Real mode: a thread that fires events at their time.
void ClockThread() {
  State& s = S();
  std::unique_lock<std::mutex> held(s.lock);
  for (;;) {
    if (s.events.empty()) {
      s.clockThreadWake.wait(held);
      continue;
    }
    Time due = s.events.begin()->first.first;
    Time now = RealNow();
    if (due > now) {
      s.clockThreadWake.wait_for(held, std::chrono::nanoseconds((due - now) * 100));
      continue;
    }
    auto first = s.events.begin();
    auto callback = std::move(first->second);
    s.eventKeys.erase(first->first.second);
    s.events.erase(first);
    held.unlock();
    callback();
    held.lock();
    WakeAllLocked();
  }
}

}  // namespace

void SetClockMode(ClockMode mode) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (mode == ClockMode::Real && S().mode != ClockMode::Real)
    S().realStart = std::chrono::steady_clock::now() - std::chrono::nanoseconds(S().now * 100);
  S().mode = mode;
}

ClockMode GetClockMode() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().mode;
}

Time Peek() {
  std::lock_guard<std::mutex> hold(S().lock);
  return NowLocked();
}

Time Poll() {
  std::unique_lock<std::mutex> held(S().lock);
  if (S().mode == ClockMode::Real) return RealNow();
  EnsureRegisteredLocked();
  AdvanceToLocked(held, S().now + kPollAdvance);
  return S().now;
}

void Stall(Time delta) {
  if (delta <= 0) return;
  std::unique_lock<std::mutex> held(S().lock);
  if (S().mode == ClockMode::Real) {
    Time end = RealNow() + delta;
    held.unlock();
    while (RealNow() < end) std::this_thread::yield();
    return;
  }
  EnsureRegisteredLocked();
  AdvanceToLocked(held, S().now + delta);
}

EventId ScheduleEvent(Time due, std::function<void()> callback) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  EventId id = s.nextEvent++;
  Key key{due, id};
  s.events.emplace(key, std::move(callback));
  s.eventKeys.emplace(id, key);
  if (s.mode == ClockMode::Real) {
    if (!s.clockThreadStarted) {
      s.clockThreadStarted = true;
      std::thread(ClockThread).detach();
    }
    s.clockThreadWake.notify_all();
  }
  WakeAllLocked();  // a blocked machine may now have a deadline to jump to
  return id;
}

bool CancelEvent(EventId id) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.eventKeys.find(id);
  if (it == s.eventKeys.end()) return false;
  s.events.erase(it->second);
  s.eventKeys.erase(it);
  return true;
}

std::mutex& WaitLock() { return S().lock; }

void WakeWaiters() { WakeAllLocked(); }

bool WaitUntil(std::unique_lock<std::mutex>& held, const std::function<bool()>& ready, Time deadline,
               const char* what) {
  State& s = S();
  if (s.mode == ClockMode::Real) {
    while (!ready()) {
      Time now = RealNow();
      if (now >= deadline) return false;
      if (deadline == kForever)
        s.wake.wait(held);
      else
        s.wake.wait_for(held, std::chrono::nanoseconds((deadline - now) * 100));
    }
    return true;
  }
  EnsureRegisteredLocked();
  if (s.firing == std::this_thread::get_id())
    Verifier::Fail("a machine event callback waits (for %s); callbacks must not block", what ? what : "?");
  for (;;) {
    if (ready()) return true;
    if (s.now >= deadline) return false;
    ++s.blocked;
    uint64_t generation = s.generation;
    auto mine = s.waits.emplace(deadline, what);
    if (s.blocked == s.registered && s.firing == std::thread::id()) {
      // Everyone has rechecked and waits: this thread moves the clock to the earliest thing
      // that can happen, and the others recheck after it.
      Time next = s.waits.begin()->first;
      if (!s.events.empty() && s.events.begin()->first.first < next) next = s.events.begin()->first.first;
      if (next == kForever) ReportDeadlock();
      --s.blocked;
      s.waits.erase(mine);
      AdvanceToLocked(held, next);
      continue;
    }
    s.wake.wait(held);
    if (generation == s.generation) --s.blocked;  // a spurious wake-up: still counted
    s.waits.erase(mine);
  }
}

ThreadScope::ThreadScope() {
  std::lock_guard<std::mutex> hold(S().lock);
  RegisterLocked();
}

ThreadScope::~ThreadScope() {
  std::lock_guard<std::mutex> hold(S().lock);
  UnregisterLocked();
}

std::thread StartThread(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> hold(S().lock);
    EnsureRegisteredLocked();  // the creator runs on, and may still wake what the new thread waits for
    ++S().registered;          // handed to the new thread below
  }
  return std::thread([body = std::move(body)] {
    {
      std::lock_guard<std::mutex> hold(S().lock);
      ++t_reg.refs;
    }
    body();
    std::lock_guard<std::mutex> hold(S().lock);
    UnregisterLocked();
  });
}

void ResetForTest() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.now = 0;
  s.events.clear();
  s.eventKeys.clear();
}

}  // namespace Machine
