#include "Kernel/MachineWait.h"

#include <algorithm>

#include "Kernel/AdaptiveMutex.h"
#include "Kernel/Waiter.h"

namespace Machine {
namespace {

// One thread waiting on one object, on the waiting thread's stack.
struct WaitBlock {
  WaitBlock* next;
  WaitBlock* prev;
  Waiter* waiter;
  const void* key;
  int index;      // what the wait returns when this object ends it
  uint32_t tag;   // the waiting thread
  bool all;       // one of a wait for all: the object only makes it look again
  bool linked;
};

struct alignas(64) Queue {  // on a cache line of its own
  AdaptiveMutex lock;
  WaitBlock* head = nullptr;
  WaitBlock* tail = nullptr;
};

constexpr uint32_t kQueueBits = 8;

// Never destroyed: emulated threads may still wait while the process exits.
Queue* Queues() {
  static Queue* queues = new Queue[1u << kQueueBits];
  return queues;
}

uint32_t QueueIndex(const void* key) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) * 2654435761u) >> (32 - kQueueBits);
}

Queue& QueueOf(const void* key) { return Queues()[QueueIndex(key)]; }

void Link(Queue& q, WaitBlock& b) {
  b.next = nullptr;
  b.prev = q.tail;
  if (q.tail)
    q.tail->next = &b;
  else
    q.head = &b;
  q.tail = &b;
  b.linked = true;
}

void Unlink(Queue& q, WaitBlock& b) {
  if (b.prev)
    b.prev->next = b.next;
  else
    q.head = b.next;
  if (b.next)
    b.next->prev = b.prev;
  else
    q.tail = b.prev;
  b.linked = false;
}

// The queues of a wait's objects, each once, in the order they are locked.
struct QueueSet {
  uint32_t index[kMaxWaitObjects];
  uint32_t count = 0;

  QueueSet(const WaitItem* items, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) index[i] = QueueIndex(items[i].key);
    std::sort(index, index + n);
    count = static_cast<uint32_t>(std::unique(index, index + n) - index);
  }
  void Lock() const {
    for (uint32_t i = 0; i < count; ++i) Queues()[index[i]].lock.lock();
  }
  void Unlock() const {
    for (uint32_t i = count; i-- > 0;) Queues()[index[i]].lock.unlock();
  }
};

// Under the queues' locks: satisfies the wait if it can; the index (0 for all), else -1.
int TrySatisfy(const WaitItem* items, uint32_t count, bool all, uint32_t thread) {
  if (all) {
    for (uint32_t i = 0; i < count; ++i)
      if (!items[i].object->IsSignaledFor(thread)) return -1;
    for (uint32_t i = 0; i < count; ++i) items[i].object->Satisfy(thread);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (items[i].object->IsSignaledFor(thread)) {
      items[i].object->Satisfy(thread);
      return static_cast<int>(i);
    }
  return -1;
}

}  // namespace

ObjectLock::ObjectLock(const void* key) : key_(key) { QueueOf(key).lock.lock(); }

ObjectLock::~ObjectLock() {
  QueueOf(key_).lock.unlock();
  for (int i = 0; i < wakeCount_; ++i) Waiter::Wake(wakes_[i]);
}

void ObjectLock::WakeLater(std::atomic<int>* word) {
  if (wakeCount_ < kWakesKept)
    wakes_[wakeCount_++] = word;
  else
    Waiter::Wake(word);
}

int WaitForObjects(const WaitItem* items, uint32_t count, bool all, Time deadline, uint32_t thread, const char* what) {
  if (count == 0 || count > kMaxWaitObjects) return kWaitTimeout;
  const QueueSet queues(items, count);
  WaitBlock blocks[kMaxWaitObjects];
  for (;;) {
    queues.Lock();
    const int got = TrySatisfy(items, count, all, thread);
    if (got >= 0 || deadline <= Peek()) {
      queues.Unlock();
      return got >= 0 ? got : kWaitTimeout;
    }
    Waiter& me = Waiter::Current();
    me.Begin(deadline, what);
    for (uint32_t i = 0; i < count; ++i) {
      WaitBlock& b = blocks[i];
      b.waiter = &me;
      b.key = items[i].key;
      b.index = all ? kWaitRecheck : static_cast<int>(i);
      b.tag = thread;
      b.all = all;
      Link(QueueOf(b.key), b);
    }
    queues.Unlock();
    const int result = me.Park();
    // The block that ended the wait was taken off its queue by the signal; the others are ours.
    for (uint32_t i = 0; i < count; ++i) {
      if (static_cast<int>(i) == result) continue;
      Queue& q = QueueOf(blocks[i].key);
      std::lock_guard<AdaptiveMutex> hold(q.lock);
      if (blocks[i].linked) Unlink(q, blocks[i]);
    }
    if (result >= 0 || result == kWaitTimeout) return result;
  }
}

void SignalWaiters(ObjectLock& held, Waitable& object, int most) {
  const void* key = held.Key();
  Queue& q = QueueOf(key);
  for (WaitBlock* b = q.head; b && most > 0;) {
    WaitBlock* next = b->next;
    if (b->key == key && object.IsSignaledFor(b->tag)) {
      // Off the queue before the wait ends: the block lives on the waiter's stack.
      const uint32_t tag = b->tag;
      const bool all = b->all;
      Waiter* waiter = b->waiter;
      Unlink(q, *b);
      std::atomic<int>* wake = nullptr;
      const bool ended = waiter->End(b->index, &wake);
      if (wake) held.WakeLater(wake);
      if (ended && !all) {
        object.Satisfy(tag);
        --most;
      }
    }
    b = next;
  }
}

void SleepUntil(Time deadline, const char* what) {
  Waiter& me = Waiter::Current();
  while (Peek() < deadline) {
    me.Begin(deadline, what);
    if (me.Park() == kWaitTimeout) return;
  }
}

}  // namespace Machine
