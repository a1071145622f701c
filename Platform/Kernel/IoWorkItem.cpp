/*
 * Runs each queued driver routine on a thread of its own, obtained from Machine::StartThread.
 * Queueing counts the routine in g_running under the wait lock and stores the thread in g_workers.
 * DrainWorkItems relies on both: it waits for the count to reach zero, then joins the stored
 * threads.
 */
#include "Kernel/IoWorkItem.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Kernel/IoManager.h"
#include "Kernel/Irql.h"
#include "Kernel/MachineClock.h"
#include "Kernel/Pool.h"
#include "Win/Verifier.h"

struct _IO_WORKITEM {
  PDEVICE_OBJECT Device;
  std::atomic<bool> Queued;
};

namespace {

constexpr ULONG kTag = 0x6B724957;  // "WIrk"

std::mutex g_workersLock;
std::vector<std::thread> g_workers;
int g_running = 0;  // queued routines that have not returned; under Machine::WaitLock()

void WorkerEnded() {
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  --g_running;
  Machine::WakeWaiters();
}

}  // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject) {
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kTag);
  if (!memory) return nullptr;
  // Pool memory is raw, so the atomic needs placement new here and the explicit destructor call in
  // IoFreeWorkItem.
  auto* item = new (memory) IO_WORKITEM;
  item->Device = deviceObject;
  item->Queued = false;
  return item;
}

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE, PVOID context) {
  if (item->Queued.exchange(true)) {
    Verifier::Fail("IoQueueWorkItem on work item %p that is already queued", static_cast<void*>(item));
    return;
  }
  ObReferenceObject(item->Device);
  {
    std::lock_guard<std::mutex> hold(Machine::WaitLock());
    // Counted before the thread starts, so a drain cannot see zero while this routine is still on
    // its way, and WorkerEnded cannot take the count below zero.
    ++g_running;
  }
  std::thread worker = Machine::StartThread([item, routine, context] {
    // Copied out first: once Queued is false the item may be gone, so nothing after that line
    // reads it.
    PDEVICE_OBJECT device = item->Device;
    item->Queued = false;  // the routine may queue it again or free it
    routine(device, context);
    ObDereferenceObject(device);
    WorkerEnded();
  });
  std::lock_guard<std::mutex> hold(g_workersLock);
  g_workers.push_back(std::move(worker));
}

void IoFreeWorkItem(PIO_WORKITEM item) {
  if (item->Queued) {
    Verifier::Fail("IoFreeWorkItem on work item %p that is still queued", static_cast<void*>(item));
    return;
  }
  item->~IO_WORKITEM();
  ExFreePool(item);
}

namespace Machine::Io {

void DrainWorkItems() {
  // Through the scheduler, so that routines waiting on the machine clock can finish.
  {
    std::unique_lock<std::mutex> held(Machine::WaitLock());
    Machine::WaitUntil(held, [] { return g_running == 0; }, Machine::kForever, "work items to finish");
  }
  for (;;) {
    // The threads are joined without g_workersLock, because a worker still inside IoQueueWorkItem
    // needs that lock to finish.
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> hold(g_workersLock);
      workers.swap(g_workers);
    }
    if (workers.empty()) return;
    for (std::thread& worker : workers) worker.join();  // a worker may queue more
  }
}

}  // namespace Machine::Io
