/*
 * Models interrupt lines and runs the connected service routines on whichever thread can take
 * their locks. Raising a line marks its vector pending in the shared Model; DeliverPending picks
 * marked vectors and DeliverOnePass calls their routines. When an interrupt lock is busy the mark
 * stays for its holder, so code that lets go of one must attempt delivery afterwards. The Model's
 * own mutex guards the tables and is not held while a driver routine runs.
 */
#include "Kernel/KeInterrupt.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Kernel/DispatchLock.h"
#include "Kernel/KeDpc.h"
#include "Win/Verifier.h"

namespace {

constexpr ULONG kFirstFreeVector = 0x30;
// Passes of one level-triggered line whose routine keeps claiming it while it stays asserted.
constexpr int kStormLimit = 10000;

// Held by shared_ptr, so a delivery that copied the list can still use the object after a
// disconnect has removed it from the tables.
struct Connection {
  KINTERRUPT object{};
  bool connected = true;  // guarded by the model's lock
};

// A line can be asserted without being pending, for example after a pass in which no routine
// claimed it. A mark whose line has dropped is discarded without delivery.
struct VectorState {
  bool hasLine = false;
  bool asserted = false;
  bool pending = false;  // to be delivered (again) by whoever can take the locks
  std::vector<std::shared_ptr<Connection>> connected;
};

struct LockState {
  std::thread::id owner;
};

struct Model {
  std::mutex lock;
  std::condition_variable freed;
  std::map<ULONG, VectorState> vectors;
  // The address alone identifies a lock, so interrupt objects connected with the same spin lock
  // exclude each other. A default thread id as owner means free.
  std::map<PKSPIN_LOCK, LockState> locks;  // interrupt locks by address
  std::map<PKINTERRUPT, std::shared_ptr<Connection>> objects;
};

Model& M() {
  // Never deleted, so lines destroyed during program exit still find the model.
  static Model* m = new Model;
  return *m;
}

thread_local int t_locksHeld = 0;
thread_local bool t_delivering = false;

// Takes an interrupt lock if it is free; otherwise marks `vector` for its holder.
bool TryEnter(PKSPIN_LOCK lock, ULONG vector) {
  Model& m = M();
  std::lock_guard<std::mutex> held(m.lock);
  LockState& state = m.locks[lock];
  // A lock held by this same thread is refused as well, which defers an interrupt raised inside a
  // synchronized routine.
  if (state.owner == std::thread::id()) {
    state.owner = std::this_thread::get_id();
    ++t_locksHeld;
    return true;
  }
  // Set under the same mutex as the owner test, so the holder cannot leave in between and miss the
  // mark.
  m.vectors[vector].pending = true;
  return false;
}

// Takes an interrupt lock, waiting for a holder on another thread: holders run above
// DISPATCH_LEVEL and never wait on the scheduler. False on re-entry by the holder.
bool Enter(PKSPIN_LOCK lock) {
  Model& m = M();
  std::unique_lock<std::mutex> held(m.lock);
  const auto me = std::this_thread::get_id();
  // Waiting here for the thread's own lock would never end.
  if (m.locks[lock].owner == me) return false;
  m.freed.wait(held, [&] { return m.locks[lock].owner == std::thread::id(); });
  m.locks[lock].owner = me;
  ++t_locksHeld;
  return true;
}

void Leave(PKSPIN_LOCK lock) {
  Model& m = M();
  std::lock_guard<std::mutex> held(m.lock);
  m.locks[lock].owner = std::thread::id();
  --t_locksHeld;
  // One condition variable serves all interrupt locks, so everyone is woken and checks its own
  // lock again.
  m.freed.notify_all();
}

bool HoldsLock(PKSPIN_LOCK lock) {
  Model& m = M();
  std::lock_guard<std::mutex> held(m.lock);
  auto it = m.locks.find(lock);
  return it != m.locks.end() && it->second.owner == std::this_thread::get_id();
}

// One pass over the routines connected to `vector`. A routine whose lock is taken is left to
// the holder (the vector stays marked). A level-triggered line that was claimed and is still
// asserted is marked again.
void DeliverOnePass(ULONG vector, std::set<ULONG>& deferred) {
  Model& m = M();
  std::vector<std::shared_ptr<Connection>> snapshot;
  {
    std::lock_guard<std::mutex> held(m.lock);
    // Copied because other threads may connect or disconnect while the routines run without the
    // mutex.
    snapshot = m.vectors[vector].connected;
  }
  bool claimed = false, latched = false;
  for (auto& connection : snapshot) {
    KINTERRUPT& object = connection->object;
    if (!TryEnter(object.ActualLock, vector)) {
      deferred.insert(vector);
      continue;
    }
    bool live;
    {
      std::lock_guard<std::mutex> held(m.lock);
      // Read again under the interrupt lock, since a disconnect may have completed after the copy
      // was made. Disconnecting clears the flag under that same lock, so the answer holds until
      // Leave.
      live = connection->connected;
    }
    if (live) {
      KIRQL before = KeGetCurrentIrql();
      // The level is only ever raised: a thread at 7 runs a routine of level 5 at 7. Set leaves
      // the dispatch-level lock alone, so an interrupt can preempt its holder.
      Irql::Set(before > object.Irql ? before : object.Irql);
      claimed |= object.ServiceRoutine(&object, object.ServiceContext) != FALSE;
      Irql::Set(before);
      latched |= object.Mode == Latched;
    }
    Leave(object.ActualLock);
  }
  std::lock_guard<std::mutex> held(m.lock);
  VectorState& v = m.vectors[vector];
  // An unclaimed line is not marked again here, and one latched routine that ran is enough to stop
  // the repeat for the whole vector.
  if (claimed && !latched && v.asserted) v.pending = true;
}

// Delivers every marked vector this thread can. Nested calls (a service routine raising a line)
// leave the work to the outer loop.
void DeliverPending() {
  if (t_delivering) return;
  t_delivering = true;
  Model& m = M();
  std::set<ULONG> deferred;
  std::map<ULONG, int> passes;
  for (;;) {
    ULONG vector = 0;
    bool found = false;
    {
      std::lock_guard<std::mutex> held(m.lock);
      for (auto& [number, v] : m.vectors) {
        // Skipping deferred vectors keeps this loop from spinning on a mark that only the lock's
        // holder can serve.
        if (!v.pending || deferred.count(number)) continue;
        // Cleared before the pass, so a raise or a busy lock during the pass can set it again
        // without being lost.
        v.pending = false;
        if (!v.asserted) continue;
        vector = number;
        found = true;
        break;
      }
    }
    if (!found) break;
    // Passes are counted per vector within this call: the 10,001st is reported instead of run, and
    // delivery ends.
    if (++passes[vector] > kStormLimit) {
      Verifier::Fail("interrupt storm on vector %lu: the line stays asserted while its service routine claims it",
                     static_cast<unsigned long>(vector));
      break;
    }
    DeliverOnePass(vector, deferred);
  }
  t_delivering = false;
}

void Signal(ULONG vector) {
  {
    std::lock_guard<std::mutex> held(M().lock);
    VectorState& v = M().vectors[vector];
    v.asserted = true;
    v.pending = true;
  }
  DeliverPending();
  Machine::DispatchLock::RunDpcsIfPossible();
}

}  // namespace

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                            PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql,
                            KINTERRUPT_MODE interruptMode, BOOLEAN shareVector, KAFFINITY, BOOLEAN) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoConnectInterrupt");
  if (!interruptObject || !serviceRoutine || irql < DEVICE_LEVEL_BASE || synchronizeIrql < irql)
    return STATUS_INVALID_PARAMETER;
  auto connection = std::make_shared<Connection>();
  KINTERRUPT& object = connection->object;
  object.ServiceRoutine = serviceRoutine;
  object.ServiceContext = serviceContext;
  object.Vector = vector;
  object.Irql = irql;
  object.SynchronizeIrql = synchronizeIrql;
  object.Mode = interruptMode;
  object.ShareVector = shareVector;
  object.SpinLock = 0;
  object.ActualLock = spinLock ? spinLock : &object.SpinLock;
  bool asserted;
  {
    std::lock_guard<std::mutex> held(M().lock);
    VectorState& v = M().vectors[vector];
    // Sharing needs the consent of both sides: a single unshared connection, old or new, refuses
    // the request.
    for (auto& other : v.connected)
      if (!shareVector || !other->object.ShareVector) return STATUS_INSUFFICIENT_RESOURCES;
    v.connected.push_back(connection);
    M().objects[&object] = connection;
    asserted = v.asserted;
    if (asserted) v.pending = true;
  }
  *interruptObject = &object;
  if (asserted) {
    DeliverPending();
    Machine::DispatchLock::RunDpcsIfPossible();
  }
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt");
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> held(M().lock);
    auto it = M().objects.find(interruptObject);
    if (it == M().objects.end()) {
      Verifier::Fail("IoDisconnectInterrupt of %p, which is not a connected interrupt object",
                     static_cast<void*>(interruptObject));
      return;
    }
    // Keeps the object alive past the erase, because interruptObject points into it and is still
    // read below.
    connection = it->second;
    M().objects.erase(it);
  }
  PKSPIN_LOCK lock = interruptObject->ActualLock;
  // Must stay outside the block above: Enter locks the Model's mutex itself, and that mutex is not
  // recursive.
  if (!Enter(lock)) {
    Verifier::Fail("IoDisconnectInterrupt while the calling thread holds the interrupt's lock");
    return;
  }
  {
    std::lock_guard<std::mutex> held(M().lock);
    connection->connected = false;
    auto& list = M().vectors[interruptObject->Vector].connected;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == connection) {
        list.erase(it);
        break;
      }
    }
  }
  Leave(lock);
  DeliverPending();  // other routines of a shared line may have waited for this lock
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine,
                               PVOID synchronizeContext) {
  // Rules out re-entry up front, which is why the result of Enter is not checked below.
  if (HoldsLock(interrupt->ActualLock)) {
    Verifier::Fail("KeSynchronizeExecution entered again on a thread that already holds the interrupt lock "
                   "(from a synchronised routine or the service routine)");
    return FALSE;
  }
  if (KeGetCurrentIrql() > interrupt->SynchronizeIrql)
    Verifier::Fail("KeSynchronizeExecution called at IRQL %u, above the interrupt's synchronize level %u",
                   KeGetCurrentIrql(), interrupt->SynchronizeIrql);
  KIRQL old;
  // A caller already above the synchronize level has been reported, but the routine still runs, at
  // the caller's level.
  KeRaiseIrql(interrupt->SynchronizeIrql > KeGetCurrentIrql() ? interrupt->SynchronizeIrql : KeGetCurrentIrql(), &old);
  Enter(interrupt->ActualLock);
  BOOLEAN result = synchronizeRoutine(synchronizeContext);
  Leave(interrupt->ActualLock);
  DeliverPending();  // a line raised while the routine ran
  // Lowered only after Leave, so DPCs started by this drop do not run under this interrupt lock.
  KeLowerIrql(old);
  Machine::DispatchLock::RunDpcsIfPossible();
  return result;
}

namespace Machine {

InterruptLine::InterruptLine() {
  std::lock_guard<std::mutex> held(M().lock);
  // Only hasLine counts as taken, even if routines are connected. With lines on 0x30 and 0x31 the
  // next one gets 0x32; once the line on 0x30 is destroyed, that vector is handed out first.
  ULONG vector = kFirstFreeVector;
  while (M().vectors[vector].hasLine) ++vector;
  M().vectors[vector].hasLine = true;
  vector_ = vector;
}

InterruptLine::InterruptLine(ULONG vector) : vector_(vector) {
  std::lock_guard<std::mutex> held(M().lock);
  VectorState& v = M().vectors[vector];
  if (v.hasLine) Verifier::Fail("two interrupt lines share vector %lu", static_cast<unsigned long>(vector));
  v.hasLine = true;
}

InterruptLine::~InterruptLine() {
  std::lock_guard<std::mutex> held(M().lock);
  VectorState& v = M().vectors[vector_];
  // The connected list is left in place, so drivers can still disconnect after the line has gone.
  v.hasLine = false;
  v.asserted = false;
  v.pending = false;
}

void InterruptLine::Raise() { Signal(vector_); }

void InterruptLine::Lower() {
  std::lock_guard<std::mutex> held(M().lock);
  // A pending mark may remain; DeliverPending drops it unless the line is raised again first.
  M().vectors[vector_].asserted = false;
}

bool InterruptLine::Asserted() const {
  std::lock_guard<std::mutex> held(M().lock);
  return M().vectors[vector_].asserted;
}

size_t InterruptLine::ConnectedCount() const {
  std::lock_guard<std::mutex> held(M().lock);
  return M().vectors[vector_].connected.size();
}

bool InterruptLockHeldByCurrentThread() { return t_locksHeld > 0; }

}  // namespace Machine
