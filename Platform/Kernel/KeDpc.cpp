#include "Kernel/KeDpc.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Kernel/DispatchLock.h"
#include "Kernel/KeInterrupt.h"
#include "Win/Verifier.h"

namespace Machine {
namespace {

struct Processor {
  std::mutex lock;
  std::condition_variable freed;
  std::thread::id owner;
  std::deque<PKDPC> queue;  // guarded by lock
};

Processor& P() {
  static Processor* p = new Processor;
  return *p;
}

thread_local int t_held = 0;

// Called by the owner with its last level: runs DPCs until the queue is empty, then frees the
// lock. Checking the queue and freeing happen under one lock, so a DPC queued by a thread that
// found the lock taken is always run by the holder.
void DrainAndFree() {
  Processor& p = P();
  std::unique_lock<std::mutex> held(p.lock);
  while (!p.queue.empty()) {
    PKDPC dpc = p.queue.front();
    p.queue.pop_front();
    dpc->Queued = nullptr;
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    held.unlock();
    KIRQL before = KeGetCurrentIrql();
    Irql::Set(DISPATCH_LEVEL);
    routine(dpc, context, a1, a2);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
      Verifier::Fail("a DPC routine returned at IRQL %u instead of DISPATCH_LEVEL", KeGetCurrentIrql());
    Irql::Set(before);
    held.lock();
  }
  p.owner = std::thread::id();
  p.freed.notify_all();
}

bool TryAcquire() {
  Processor& p = P();
  std::lock_guard<std::mutex> held(p.lock);
  if (p.owner != std::thread::id() && p.owner != std::this_thread::get_id()) return false;
  p.owner = std::this_thread::get_id();
  ++t_held;
  return true;
}

}  // namespace

namespace DispatchLock {

void Acquire() {
  Processor& p = P();
  std::unique_lock<std::mutex> held(p.lock);
  const auto me = std::this_thread::get_id();
  if (p.owner != me) {
    // The holder runs at DISPATCH_LEVEL or above and never blocks on the scheduler.
    p.freed.wait(held, [&] { return p.owner == std::thread::id(); });
    p.owner = me;
  }
  ++t_held;
}

void Release() {
  if (t_held <= 0) {
    Verifier::Fail("the dispatch-level lock is released by a thread that does not hold it");
    return;
  }
  if (--t_held > 0) return;
  t_held = 1;  // the DPCs run under it
  DrainAndFree();
  t_held = 0;
}

bool HeldByCurrentThread() { return t_held > 0; }

void RunDpcsIfPossible() {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL || InterruptLockHeldByCurrentThread() || t_held > 0) return;
  if (!TryAcquire()) return;  // the holder runs them when it lets go
  Release();
}

}  // namespace DispatchLock

void RunPendingDpcs() {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL || InterruptLockHeldByCurrentThread()) return;
  DispatchLock::Acquire();
  DispatchLock::Release();
}

size_t PendingDpcCount() {
  std::lock_guard<std::mutex> held(P().lock);
  return P().queue.size();
}

bool DispatchLockHeldByCurrentThread() { return DispatchLock::HeldByCurrentThread(); }

DispatchLevelScope::DispatchLevelScope() { KeRaiseIrql(DISPATCH_LEVEL, &previous_); }

DispatchLevelScope::~DispatchLevelScope() { KeLowerIrql(previous_); }

}  // namespace Machine

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext) {
  dpc->Type = 0x13;
  dpc->Importance = 1;
  dpc->Number = 0;
  dpc->Queued = nullptr;
  dpc->DeferredRoutine = deferredRoutine;
  dpc->DeferredContext = deferredContext;
  dpc->SystemArgument1 = nullptr;
  dpc->SystemArgument2 = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  auto& p = Machine::P();
  {
    std::lock_guard<std::mutex> held(p.lock);
    if (dpc->Queued) return FALSE;
    if (!dpc->DeferredRoutine) {
      Verifier::Fail("KeInsertQueueDpc of a DPC that was never initialised");
      return FALSE;
    }
    dpc->Queued = &p;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    p.queue.push_back(dpc);
  }
  Machine::DispatchLock::RunDpcsIfPossible();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  auto& p = Machine::P();
  std::lock_guard<std::mutex> held(p.lock);
  if (!dpc->Queued) return FALSE;
  for (auto it = p.queue.begin(); it != p.queue.end(); ++it) {
    if (*it == dpc) {
      p.queue.erase(it);
      break;
    }
  }
  dpc->Queued = nullptr;
  return TRUE;
}
