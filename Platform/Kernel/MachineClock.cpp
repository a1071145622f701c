#include "Kernel/MachineClock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <valgrind/helgrind.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Kernel/Waiter.h"
#include "Win/Verifier.h"

namespace Machine {

using Key = std::pair<Time, uint64_t>;  // due time, then order of scheduling

// A thread blocked in WaitUntil, in the list that WakeWaiters wakes.
struct GenericWait {
  GenericWait* next = nullptr;
  GenericWait* prev = nullptr;
  Waiter* waiter = nullptr;
  bool linked = false;
};

struct State {
  // Order: WaitLock, the object queues, this lock, genericLock, a Waiter's lock.
  std::mutex lock;
  std::atomic<ClockMode> mode{ClockMode::Simulated};
  std::atomic<Time> now{0};           // simulated time; changed under `lock`
  int registered = 0;                 // emulated threads alive
  std::atomic<int> running{0};        // of those, the ones not blocked (simulated mode)
  Waiter* threads = nullptr;          // every emulated thread's Waiter
  Time earliest = kForever;           // no blocked thread's deadline lies before this
  bool advancing = false;             // a thread moves the clock for a blocked machine
  std::map<Key, std::function<void()>> events;
  std::unordered_map<EventId, Key> eventKeys;
  uint64_t nextEvent = 1;
  bool firing = false;                // a thread runs event callbacks
  // Real mode
  std::atomic<int64_t> realStart{std::chrono::steady_clock::now().time_since_epoch().count()};
  bool clockThreadStarted = false;
  std::condition_variable clockThreadWake;
  // The threads in WaitUntil, woken together by WakeWaiters.
  std::mutex waitLock;
  std::mutex genericLock;
  GenericWait* generic = nullptr;
};

namespace {

// Never destroyed: emulated threads may still unregister while the process exits.
State& S() {
  static State* s = new State;
  return *s;
}

bool Simulated() { return S().mode.load(std::memory_order_relaxed) == ClockMode::Simulated; }

std::chrono::steady_clock::time_point RealStart() {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(S().realStart.load()));
}

Time RealNow() {
  auto d = std::chrono::steady_clock::now() - RealStart();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

Time NowOf(const State& s) { return s.mode.load(std::memory_order_relaxed) == ClockMode::Real ? RealNow() : s.now.load(); }

struct ThreadState {
  int refs = 0;
  Waiter waiter;
  ~ThreadState();
};
thread_local ThreadState t_thread;
thread_local bool t_firing = false;  // this thread runs an event callback

void LinkThreadLocked(Waiter* w);
void UnlinkThreadLocked(Waiter* w);
void KickOneLocked();

void RegisterLocked() {
  if (t_thread.refs++ > 0) return;
  ++S().registered;
  S().running.fetch_add(1);
  LinkThreadLocked(&t_thread.waiter);
}

void UnregisterLocked() {
  if (--t_thread.refs > 0) return;
  State& s = S();
  --s.registered;
  UnlinkThreadLocked(&t_thread.waiter);
  // The rest may all be blocked now, and one of them must move time.
  if (s.running.fetch_sub(1) == 1 && s.registered > 0) KickOneLocked();
}

ThreadState::~ThreadState() {
  if (refs <= 0) return;
  std::lock_guard<std::mutex> hold(S().lock);
  refs = 1;
  UnregisterLocked();
}

void EnsureRegisteredLocked() {
  if (t_thread.refs == 0) RegisterLocked();  // lasts until the thread ends
}

void WakeGeneric() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.genericLock);
  while (GenericWait* g = s.generic) {
    s.generic = g->next;
    if (s.generic) s.generic->prev = nullptr;
    g->linked = false;
    g->waiter->End(kWaitRecheck);
  }
}

void FutexWake(std::atomic<int>& word);

}  // namespace

// The scheduler's view of a Waiter.
struct SchedulerAccess {
  static Waiter*& Next(Waiter* w) { return w->next_; }
  static Waiter*& Prev(Waiter* w) { return w->prev_; }

  // The earliest deadline of the blocked threads; with `wakeDue` the ones due by now are woken.
  static Time ScanLocked(bool wakeDue) {
    State& s = S();
    Time earliest = kForever;
    for (Waiter* w = s.threads; w; w = w->next_) {
      std::lock_guard<AdaptiveMutex> hold(w->lock_);
      if (w->result_ != kWaitPending || !w->counted_) continue;
      if (wakeDue && w->deadline_ <= s.now.load())
        EndAndWakeLocked(w, kWaitTimeout);
      else if (w->deadline_ < earliest)
        earliest = w->deadline_;
    }
    s.earliest = earliest;
    return earliest;
  }

  static bool KickLocked(Waiter* w) {
    std::lock_guard<AdaptiveMutex> hold(w->lock_);
    return w->result_ == kWaitPending && w->counted_ && EndAndWakeLocked(w, kWaitRecheck);
  }

  // Under w->lock_, held by the scheduler: the thread cannot go on before the scheduler lets go.
  static bool EndAndWakeLocked(Waiter* w, int result) {
    if (!w->EndLocked(result)) return false;
    if (w->parked_) FutexWake(w->ended_);
    return true;
  }

  [[noreturn]] static void ReportDeadlock() {
    State& s = S();
    fprintf(stderr, "\n*** the emulated machine is deadlocked at %lld00 ns: all %d threads wait with no deadline:\n",
            static_cast<long long>(s.now.load()), s.registered);
    for (Waiter* w = s.threads; w; w = w->next_)
      if (w->counted_) fprintf(stderr, "    waiting for %s\n", w->what_ ? w->what_ : "(unnamed)");
    fflush(stderr);
    std::abort();
  }
};

namespace {

void LinkThreadLocked(Waiter* w) {
  State& s = S();
  SchedulerAccess::Prev(w) = nullptr;
  SchedulerAccess::Next(w) = s.threads;
  if (s.threads) SchedulerAccess::Prev(s.threads) = w;
  s.threads = w;
}

void UnlinkThreadLocked(Waiter* w) {
  State& s = S();
  Waiter* prev = SchedulerAccess::Prev(w);
  Waiter* next = SchedulerAccess::Next(w);
  if (prev) SchedulerAccess::Next(prev) = next;
  else if (s.threads == w) s.threads = next;
  if (next) SchedulerAccess::Prev(next) = prev;
  SchedulerAccess::Prev(w) = SchedulerAccess::Next(w) = nullptr;
}

// With every emulated thread blocked, one of them looks again (and, blocking again, moves time).
void KickOneLocked() {
  State& s = S();
  if (s.advancing || s.running.load() != 0) return;
  for (Waiter* w = s.threads; w; w = SchedulerAccess::Next(w))
    if (SchedulerAccess::KickLocked(w)) return;
}

// Runs the callbacks due up to `target` in order, then leaves the clock at `target` (simulated)
// and wakes the blocked threads whose deadline it reached. Callbacks run without the lock. Only
// one thread fires at a time; a thread that finds another firing only moves the clock, and the
// firing thread picks up what became due.
void AdvanceToLocked(std::unique_lock<std::mutex>& held, Time target) {
  State& s = S();
  bool fired = false;
  if (!s.firing) {
    s.firing = true;
    while (!s.events.empty()) {
      auto first = s.events.begin();
      Time due = first->first.first;
      if (due > target) break;
      if (s.now.load() < due) s.now.store(due);
      auto callback = std::move(first->second);
      s.eventKeys.erase(first->first.second);
      s.events.erase(first);
      held.unlock();
      t_firing = true;
      callback();
      t_firing = false;
      held.lock();
      fired = true;
    }
    s.firing = false;
  }
  if (s.now.load() < target) s.now.store(target);
  if (s.now.load() >= s.earliest) SchedulerAccess::ScanLocked(true);
  // A callback may have changed what a WaitUntil looks at without telling it.
  if (fired) WakeGeneric();
}

// Called by the thread whose parking left no emulated thread running: moves the clock to the
// earliest thing that can happen until one of them runs again.
void AdvanceWhileAllBlockedLocked(std::unique_lock<std::mutex>& held) {
  State& s = S();
  if (s.advancing) return;  // the thread advancing sees this one blocked too
  s.advancing = true;
  while (s.running.load() == 0) {
    Time next = SchedulerAccess::ScanLocked(false);
    if (!s.events.empty() && s.events.begin()->first.first < next) next = s.events.begin()->first.first;
    if (next == kForever) SchedulerAccess::ReportDeadlock();
    AdvanceToLocked(held, std::max(next, s.now.load()));
  }
  s.advancing = false;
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
    WakeGeneric();
    held.lock();
  }
}

// How a wait in real mode spins before it sleeps: a handoff between two running threads takes
// a microsecond or less, a sleep and wake-up several. The spin runs in short bursts on the
// processor with the processor offered between them, so that a partner waiting for this very
// processor gets it soon; it sleeps after kSpinFor.
constexpr auto kSpinFor = std::chrono::microseconds(20);
constexpr int kSpinBurst = 64;  // pauses between two looks at the clock and the offer

bool SpinUntilEnded(const std::atomic<int>& word) {
  auto ended = [&word] { return word.load(std::memory_order_relaxed) != 0; };
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  do {
    for (int i = 0; i < kSpinBurst; ++i) {
      if (ended()) return true;
      __builtin_ia32_pause();
    }
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return ended();
}

// The i386 futex call takes the 32-bit time layout.
struct FutexTime {
  long tv_sec;
  long tv_nsec;
};

// Sleeps while `word` holds `value`, at most until `deadline` of real machine time (kForever:
// no bound). Returns on a wake-up, a time-out or a signal alike: the caller looks again.
void FutexWait(std::atomic<int>& word, int value, Time deadline) {
  FutexTime until{};
  FutexTime* bound = nullptr;
  if (deadline != kForever) {
    const auto at = RealStart() + std::chrono::nanoseconds(deadline * 100);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    until.tv_sec = static_cast<long>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    bound = &until;
  }
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_BITSET_PRIVATE, value, bound, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<int>& word) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

// ---- Waiter ------------------------------------------------------------------------------

Waiter& Waiter::Current() {
  if (t_thread.refs == 0) {
    std::lock_guard<std::mutex> hold(S().lock);
    EnsureRegisteredLocked();
  }
  return t_thread.waiter;
}

Waiter::Waiter() { VALGRIND_HG_DISABLE_CHECKING(&ended_, sizeof ended_); }

void Waiter::Begin(Time deadline, const char* what) {
  std::lock_guard<AdaptiveMutex> hold(lock_);
  result_ = kWaitPending;
  ended_.store(0);
  deadline_ = deadline;
  what_ = what;
  counted_ = false;
}

bool Waiter::EndLocked(int result) {
  if (result_ != kWaitPending) return false;
  if (counted_) {
    counted_ = false;
    S().running.fetch_add(1);  // before the thread can run and block again
  }
  result_ = result;
  ended_.store(1);
  return true;
}

// The wake-up comes after lock_ is left, so that the woken thread does not sleep again on it at
// once. The thread may have gone on by then (a woken futex word of a gone thread is harmless:
// every sleeper on a futex looks again).
bool Waiter::End(int result, std::atomic<int>** wake) {
  std::lock_guard<AdaptiveMutex> hold(lock_);
  *wake = nullptr;
  if (!EndLocked(result)) return false;
  if (parked_) *wake = &ended_;
  return true;
}

bool Waiter::End(int result) {
  std::atomic<int>* wake;
  if (!End(result, &wake)) return false;
  if (wake) Wake(wake);
  return true;
}

void Waiter::Wake(std::atomic<int>* word) { FutexWake(*word); }

int Waiter::Park() {
  State& s = S();
  if (t_firing) {
    Verifier::Fail("a machine event callback waits (for %s); callbacks must not block", what_ ? what_ : "?");
    End(kWaitTimeout);
  }
  const bool real = !Simulated();
  if (real) {
    SpinUntilEnded(ended_);
  } else {
    std::unique_lock<std::mutex> held(s.lock);
    {
      std::lock_guard<AdaptiveMutex> hold(lock_);
      if (result_ != kWaitPending) return result_;
      if (deadline_ <= s.now.load()) {
        EndLocked(kWaitTimeout);
        return kWaitTimeout;
      }
      counted_ = true;
    }
    if (deadline_ < s.earliest) s.earliest = deadline_;
    if (s.running.fetch_sub(1) == 1) AdvanceWhileAllBlockedLocked(held);
  }
  // Simulated time ends a wait through the scheduler; real time by the host's clock.
  const Time bound = real ? deadline_ : kForever;
  std::unique_lock<AdaptiveMutex> hold(lock_);
  while (result_ == kWaitPending) {
    parked_ = true;
    hold.unlock();
    FutexWait(ended_, 0, bound);
    hold.lock();
    parked_ = false;
    if (real && result_ == kWaitPending && RealNow() >= deadline_) EndLocked(kWaitTimeout);
  }
  return result_;
}

// ---- the clock ---------------------------------------------------------------------------

void SetClockMode(ClockMode mode) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (mode == ClockMode::Real && s.mode.load() != ClockMode::Real) {
    auto start = std::chrono::steady_clock::now() - std::chrono::nanoseconds(s.now.load() * 100);
    s.realStart.store(start.time_since_epoch().count());
  }
  s.mode.store(mode);
}

ClockMode GetClockMode() { return S().mode.load(); }

Time Peek() { return NowOf(S()); }

Time Poll() {
  State& s = S();
  if (!Simulated()) return RealNow();
  std::unique_lock<std::mutex> held(s.lock);
  EnsureRegisteredLocked();
  AdvanceToLocked(held, s.now.load() + kPollAdvance);
  return s.now.load();
}

void Stall(Time delta) {
  if (delta <= 0) return;
  State& s = S();
  if (!Simulated()) {
    Time end = RealNow() + delta;
    while (RealNow() < end) std::this_thread::yield();
    return;
  }
  std::unique_lock<std::mutex> held(s.lock);
  EnsureRegisteredLocked();
  AdvanceToLocked(held, s.now.load() + delta);
}

EventId ScheduleEvent(Time due, std::function<void()> callback) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  EventId id = s.nextEvent++;
  Key key{due, id};
  s.events.emplace(key, std::move(callback));
  s.eventKeys.emplace(id, key);
  if (!Simulated()) {
    if (!s.clockThreadStarted) {
      s.clockThreadStarted = true;
      std::thread(ClockThread).detach();
    }
    s.clockThreadWake.notify_all();
  }
  KickOneLocked();  // a blocked machine may now have a deadline to jump to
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

// ---- waits on a condition ----------------------------------------------------------------

std::mutex& WaitLock() { return S().waitLock; }

void WakeWaiters() { WakeGeneric(); }

bool WaitUntil(std::unique_lock<std::mutex>& held, const std::function<bool()>& ready, Time deadline,
               const char* what) {
  State& s = S();
  Waiter& me = Waiter::Current();
  if (t_firing)
    Verifier::Fail("a machine event callback waits (for %s); callbacks must not block", what ? what : "?");
  for (;;) {
    if (ready()) return true;
    if (NowOf(s) >= deadline) return false;
    me.Begin(deadline, what);
    GenericWait mine;
    mine.waiter = &me;
    {
      std::lock_guard<std::mutex> hold(s.genericLock);
      mine.next = s.generic;
      if (s.generic) s.generic->prev = &mine;
      s.generic = &mine;
      mine.linked = true;
    }
    held.unlock();
    me.Park();
    {
      std::lock_guard<std::mutex> hold(s.genericLock);
      if (mine.linked) {
        if (mine.prev) mine.prev->next = mine.next;
        else s.generic = mine.next;
        if (mine.next) mine.next->prev = mine.prev;
      }
    }
    held.lock();
  }
}

// ---- emulated threads --------------------------------------------------------------------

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
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    EnsureRegisteredLocked();  // the creator runs on, and may still wake what the new thread waits for
    ++s.registered;            // handed to the new thread below
    s.running.fetch_add(1);
  }
  return std::thread([body = std::move(body)] {
    {
      std::lock_guard<std::mutex> hold(S().lock);
      if (t_thread.refs++ == 0) LinkThreadLocked(&t_thread.waiter);
    }
    body();
    std::lock_guard<std::mutex> hold(S().lock);
    UnregisterLocked();
  });
}

void ResetForTest() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.now.store(0);
  s.events.clear();
  s.eventKeys.clear();
  s.earliest = kForever;
}

}  // namespace Machine
