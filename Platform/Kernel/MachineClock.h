// The one clock of the emulated machine, and the scheduler every wait of the machine goes through.
//
// Simulated mode (the default): time moves only when code stalls or reads the time (each read
// moves it a little, so bounded polls end), and when every emulated thread is blocked in a wait
// the clock jumps to the earliest deadline (a scheduled event or a wait's time-out) and fires
// what is due there. A run of ten simulated seconds takes milliseconds and goes the same way
// every time. A wait that nothing can ever satisfy aborts the process with a clear message.
// "Every thread is blocked" is a count: a thread counts as blocked from the moment it sleeps
// until whoever ends its wait counts it back, and the last one to sleep moves the clock.
//
// Waits on objects (events, mutexes, threads, dispatcher objects, critical sections) go through
// Kernel/MachineWait.h, each object with its own waiters. WaitUntil below is for conditions
// without an object of their own.
//
// Real mode follows the host's monotonic clock; scheduled events fire from a clock thread.
//
// Time is counted in 100-ns units since the machine was switched on.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Machine {

using Time = int64_t;  // 100-ns units
constexpr Time kForever = INT64_MAX;
constexpr Time kMicrosecond = 10;
constexpr Time kMillisecond = 10000;
constexpr Time kSecond = 10000000;
// How far one read of the clock moves simulated time.
constexpr Time kPollAdvance = kMicrosecond;

enum class ClockMode { Simulated, Real };

// Switches the mode. Call it while no emulated thread is waiting (at program start).
void SetClockMode(ClockMode mode);
ClockMode GetClockMode();

// The current machine time without moving it.
Time Peek();
// The current machine time, moving simulated time by kPollAdvance first.
Time Poll();
// Lets `delta` of machine time pass on the calling thread (a stall): simulated time moves at
// once and due events fire; real mode busy-waits.
void Stall(Time delta);

// Events on the machine's time line (device models, kernel timers). The callback runs on
// whichever thread moves the clock past `due`, with no scheduler lock held; events fire in
// order of due time (equal times in order of scheduling). Returns an id for CancelEvent.
using EventId = uint64_t;
EventId ScheduleEvent(Time due, std::function<void()> callback);
// True when the event was still pending and is now removed.
bool CancelEvent(EventId id);

// The lock over the conditions that WaitUntil waits for (an IRP's completion, a remove lock's
// count, running work items). Change such a condition under it and call WakeWaiters before
// releasing it: every thread in WaitUntil looks again (and after every machine event that fired).
std::mutex& WaitLock();
void WakeWaiters();

// Blocks the calling emulated thread until `ready()` holds or the clock reaches `deadline`.
// `held` must be a lock on WaitLock(); `ready` is evaluated under it. Returns ready()'s last
// answer. `what` names the wait in the deadlock report.
bool WaitUntil(std::unique_lock<std::mutex>& held, const std::function<bool()>& ready, Time deadline,
               const char* what);

// Emulated threads. A thread becomes one when it first uses the clock or waits, or explicitly
// through ThreadScope (CreateThread does this); it stops being one when it ends. Only emulated
// threads count for the "everyone is blocked" rule.
class ThreadScope {
 public:
  ThreadScope();
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
};

// Starts `body` on a new host thread that is an emulated thread from the moment this call
// returns (so the creator cannot race ahead of its registration). The creator becomes an
// emulated thread too, if it was not one. Join or detach the result.
std::thread StartThread(std::function<void()> body);

// For tests: the clock back to 0 with no pending events. Only valid with no other emulated
// thread alive.
void ResetForTest();

}  // namespace Machine
