#include "Kernel/KeTimer.h"

#include <mutex>
#include <unordered_map>

#include "Kernel/MachineClock.h"
#include "Win/Verifier.h"

namespace {

// Guards the timers' bookkeeping fields against an expiry firing on another thread.
// Order: this lock, then the clock's locks.
std::mutex& TimerLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The timers with a pending expiry and the generation it belongs to. An expiry looks itself up
// here before it touches the timer, so a timer cancelled (and perhaps freed) is left alone.
std::unordered_map<PKTIMER, uint32_t>& Armed() {
  static auto* armed = new std::unordered_map<PKTIMER, uint32_t>;
  return *armed;
}

Machine::Time DueOf(LARGE_INTEGER dueTime) {
  if (dueTime.QuadPart >= 0) return dueTime.QuadPart;
  return Machine::Peek() - dueTime.QuadPart;
}

void Expire(PKTIMER timer, uint32_t generation);

void ScheduleLocked(PKTIMER timer, Machine::Time due) {
  timer->DueTime.QuadPart = static_cast<ULONGLONG>(due);
  uint32_t generation = timer->Generation;
  timer->MachineEvent = Machine::ScheduleEvent(due, [timer, generation] { Expire(timer, generation); });
  timer->Header.Inserted = 1;
  Armed()[timer] = generation;
}

// Runs on whichever thread moves the clock past the due time.
void Expire(PKTIMER timer, uint32_t generation) {
  PKDPC dpc;
  ULARGE_INTEGER due;
  {
    std::lock_guard<std::mutex> held(TimerLock());
    auto armed = Armed().find(timer);
    if (armed == Armed().end() || armed->second != generation) return;  // cancelled or set again meanwhile
    due = timer->DueTime;
    KeSignalDispatcherObject(&timer->Header);
    if (timer->Period > 0)
      ScheduleLocked(timer, static_cast<Machine::Time>(due.QuadPart) + timer->Period * Machine::kMillisecond);
    else {
      timer->Header.Inserted = 0;
      Armed().erase(timer);
    }
    dpc = timer->Dpc;
  }
  if (dpc) KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(due.LowPart), reinterpret_cast<PVOID>(due.HighPart));
}

// Takes a pending expiry off the clock; true when there was one.
bool CancelLocked(PKTIMER timer) {
  ++timer->Generation;
  Armed().erase(timer);
  bool wasSet = timer->Header.Inserted != 0;
  if (wasSet) Machine::CancelEvent(timer->MachineEvent);
  timer->Header.Inserted = 0;
  return wasSet;
}

}  // namespace

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  std::lock_guard<std::mutex> held(TimerLock());
  timer->Header.Type = type == SynchronizationTimer ? TimerSynchronizationObject : TimerNotificationObject;
  timer->Header.Absolute = 0;
  timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
  timer->Header.Inserted = 0;
  timer->Header.SignalState = 0;
  timer->DueTime.QuadPart = 0;
  timer->Dpc = nullptr;
  timer->Period = 0;
  timer->MachineEvent = 0;
  timer->Generation = 0;
  Armed().erase(timer);
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "KeSetTimerEx");
  if (period < 0) {
    Verifier::Fail("KeSetTimerEx with a negative period %ld", static_cast<long>(period));
    period = 0;
  }
  std::lock_guard<std::mutex> held(TimerLock());
  bool wasSet = CancelLocked(timer);
  KeSetDispatcherState(&timer->Header, 0);
  timer->Dpc = dpc;
  timer->Period = period;
  ScheduleLocked(timer, DueOf(dueTime));
  return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "KeCancelTimer");
  std::lock_guard<std::mutex> held(TimerLock());
  return CancelLocked(timer);
}

BOOLEAN KeReadStateTimer(PKTIMER timer) { return KeReadDispatcherState(&timer->Header) > 0; }
