#include "User/WinBase.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <valgrind/helgrind.h>

#include "Kernel/MachineClock.h"
#include "Kernel/MachineWait.h"
#include "Kernel/Process.h"
#include "User/SyncObjects.h"

using UserSync::Event;
using UserSync::KeyOf;
using UserSync::Mutex;
using UserSync::Semaphore;
using UserSync::Thread;

namespace {

// Read on every critical section and most calls: the initial-exec model reaches them without a
// call into the dynamic linker (this library is loaded with the program, never later).
thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = 0;
thread_local DWORD t_threadId __attribute__((tls_model("initial-exec"))) = 0;
std::atomic<DWORD> g_nextThreadId{0x100};

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Named objects are machine-wide; names compare without case.
struct NameTable {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<UserHandles::Object>> objects;
};

NameTable& Names() {
  static NameTable* n = new NameTable;
  return *n;
}

std::string Fold(LPCSTR name) {
  std::string s(name);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Creates a named or unnamed object; an existing object of the same name and type is opened
// instead (ERROR_ALREADY_EXISTS), one of another type refuses (ERROR_INVALID_HANDLE).
template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, Make make) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return UserHandles::Insert(make());
  }
  NameTable& n = Names();
  std::lock_guard<std::mutex> hold(n.lock);
  auto& slot = n.objects[Fold(name)];
  if (auto existing = slot.lock()) {
    if (!std::dynamic_pointer_cast<T>(existing)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    HANDLE h = UserHandles::Insert(existing);
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
  }
  std::shared_ptr<T> object = make();
  slot = object;
  SetLastError(ERROR_SUCCESS);
  return UserHandles::Insert(object);
}

template <class T>
HANDLE OpenNamed(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  NameTable& n = Names();
  std::lock_guard<std::mutex> hold(n.lock);
  auto it = n.objects.find(Fold(name));
  std::shared_ptr<UserHandles::Object> existing = it == n.objects.end() ? nullptr : it->second.lock();
  if (!existing || !std::dynamic_pointer_cast<T>(existing)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return UserHandles::Insert(existing);
}

template <class T>
std::shared_ptr<T> Get(HANDLE h) {
  auto object = UserHandles::LookupAs<T>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

Machine::Time DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return Machine::kForever;
  return Machine::Peek() + static_cast<Machine::Time>(milliseconds) * Machine::kMillisecond;
}

// A critical section is taken and left with one atomic operation on its owner; only contention
// goes through the machine's waits, on the section's own queue. A leaving owner that saw waiters
// wakes one of them, which then tries again (a thread arriving meanwhile may take it first).
// The hand-over from one owner to the next is made known to the race detectors, which do not
// see it in the atomic owner word.
//
// `recursion` belongs to the owner. `waiters` counts the threads between deciding to wait and
// taking the section; a leave reads it after freeing the owner, a waiter raises it before it
// looks at the owner for the last time, so a wake-up is never missed.
struct CriticalSectionImpl final : Machine::Waitable {
  std::atomic<DWORD> owner{0};
  int recursion = 0;
  std::atomic<int> waiters{0};
  bool IsSignaledFor(uint32_t) const override { return owner.load() == 0; }
  void Satisfy(uint32_t) override {}  // the woken thread takes the section itself
};

bool TryTake(CriticalSectionImpl* impl, DWORD me) {
  DWORD expected = 0;
  if (!impl->owner.compare_exchange_strong(expected, me)) return false;
  ANNOTATE_HAPPENS_AFTER(impl);
  impl->recursion = 1;
  return true;
}

// Sections guard short stretches of work. Putting a thread to sleep and waking it costs far more
// than such a stretch, so a contended Enter first retries for a few microseconds of host time,
// as the target's sections spin before they block. Host time, not machine time: the spin is no
// wait of the emulated machine and moves no clock.
constexpr auto kSpinFor = std::chrono::microseconds(20);
constexpr int kMaxPauses = 256;  // at most this many pauses between two looks

// The owner is re-read after every pause and the section tried only when it looks free, so that
// the spinner does not take the owner's cache line from it while it works. The pauses between
// two looks double up to kMaxPauses: an owner that takes the section again and again then runs
// several turns on its own processor instead of handing the line over on every turn, while a
// short hold is still noticed within a few hundred nanoseconds.
bool SpinTake(CriticalSectionImpl* impl, DWORD me) {
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  int pauses = 1;
  do {
    for (int i = 0; i < 16; ++i) {
      for (int p = 0; p < pauses; ++p) __builtin_ia32_pause();
      if (impl->owner.load(std::memory_order_relaxed) == 0 && TryTake(impl, me)) return true;
      if (pauses < kMaxPauses) pauses *= 2;
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// Waits on up to MAXIMUM_WAIT_OBJECTS objects that the caller looked up.
DWORD WaitForObjects(const std::shared_ptr<UserHandles::Object>* objects, DWORD count, BOOL waitAll,
                     DWORD milliseconds) {
  Machine::WaitItem items[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) items[i] = {KeyOf(objects[i].get()), objects[i].get()};
  const int got = Machine::WaitForObjects(items, count, waitAll, DeadlineAfter(milliseconds), GetCurrentThreadId(),
                                          "WaitForMultipleObjects");
  return got == Machine::kWaitTimeout ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(got);
}

std::shared_ptr<UserHandles::Object> LookupWaitable(HANDLE h) {
  auto object = UserHandles::Lookup(h);
  if (object && object->IsWaitable()) return object;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE h) {
  if (h == kCurrentProcess || h == kCurrentThread) return TRUE;
  if (!UserHandles::Remove(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD) {
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto object = UserHandles::Lookup(source);
  if (!object) return FALSE;
  *target = UserHandles::Insert(object);
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateNamed<Event>(name, [&] { return std::make_shared<Event>(manualReset, initialState); });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenNamed<Event>(name); }

// Only an event that becomes signalled can end a wait: setting a set event or resetting one
// wakes nobody (every blocked thread would only find its wait unchanged), and needs no lock.
static BOOL SetEventState(HANDLE h, bool signaled) {
  auto event = Get<Event>(h);
  if (!event) return FALSE;
  if (event->IsSignaled() == signaled) return TRUE;
  Machine::ObjectLock hold(KeyOf(event.get()));
  if (event->Set(signaled) && signaled) Machine::SignalWaiters(hold, *event);
  return TRUE;
}

BOOL SetEvent(HANDLE h) { return SetEventState(h, true); }
BOOL ResetEvent(HANDLE h) { return SetEventState(h, false); }

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  bool created = false;
  HANDLE h = CreateNamed<Mutex>(name, [&] {
    created = true;
    return std::make_shared<Mutex>();
  });
  if (h && created && initialOwner) {
    DWORD error = GetLastError();
    WaitForSingleObject(h, 0);
    SetLastError(error);
  }
  return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenNamed<Mutex>(name); }

BOOL ReleaseMutex(HANDLE h) {
  auto mutex = Get<Mutex>(h);
  if (!mutex) return FALSE;
  Machine::ObjectLock hold(KeyOf(mutex.get()));
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  Machine::SignalWaiters(hold, *mutex);
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<Semaphore>(name, [&] { return std::make_shared<Semaphore>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount) {
  auto semaphore = Get<Semaphore>(h);
  if (!semaphore) return FALSE;
  Machine::ObjectLock hold(KeyOf(semaphore.get()));
  if (!semaphore->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  Machine::SignalWaiters(hold, *semaphore);
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<UserHandles::Object> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i)
    if (!(objects[i] = LookupWaitable(handles[i]))) return WAIT_FAILED;
  return WaitForObjects(objects, count, waitAll, milliseconds);
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  const std::shared_ptr<UserHandles::Object> object = LookupWaitable(h);
  if (!object) return WAIT_FAILED;
  return WaitForObjects(&object, 1, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    Machine::Poll();
    return;
  }
  Machine::SleepUntil(DeadlineAfter(milliseconds), "Sleep");
}

DWORD SleepEx(DWORD milliseconds, BOOL) {
  Sleep(milliseconds);
  return 0;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(4);
  return t_threadId;
}

HANDLE GetCurrentThread() { return kCurrentThread; }
HANDLE GetCurrentProcess() { return kCurrentProcess; }
DWORD GetCurrentProcessId() { return Machine::CurrentProcessId(); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>((flags & CREATE_SUSPENDED) != 0);
  thread->id_ = g_nextThreadId.fetch_add(4);
  DWORD process = Machine::CurrentProcessId();
  HANDLE h = UserHandles::Insert(thread);
  if (threadId) *threadId = thread->id_;
  Machine::StartThread([thread, start, parameter, process] {
    t_threadId = thread->id_;
    Machine::SetThreadProcess(process);
    {
      std::unique_lock<std::mutex> held(Machine::WaitLock());
      Machine::WaitUntil(held, [&] { return !thread->suspended_; }, Machine::kForever, "ResumeThread");
    }
    DWORD code = start(parameter);
    Machine::ObjectLock hold(KeyOf(thread.get()));
    thread->exitCode_ = code;
    thread->finished_ = true;
    Machine::SignalWaiters(hold, *thread);
  }).detach();
  return h;
}

DWORD ResumeThread(HANDLE h) {
  auto thread = Get<Thread>(h);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  DWORD previous = thread->suspended_ ? 1 : 0;
  thread->suspended_ = false;
  Machine::WakeWaiters();
  return previous;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode) {
  auto thread = Get<Thread>(h);
  if (!thread || !exitCode) return FALSE;
  Machine::ObjectLock hold(KeyOf(thread.get()));
  *exitCode = thread->exitCode_;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  if (h == kCurrentThread) return TRUE;
  auto thread = Get<Thread>(h);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  thread->priority_ = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  auto thread = Get<Thread>(h);
  if (!thread) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  return thread->priority_;
}

BOOL TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { cs->Impl = new CriticalSectionImpl; }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  delete static_cast<CriticalSectionImpl*>(cs->Impl);
  cs->Impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  auto* impl = static_cast<CriticalSectionImpl*>(cs->Impl);
  DWORD me = GetCurrentThreadId();
  if (impl->owner.load() == me) {
    ++impl->recursion;
    return;
  }
  if ((impl->owner.load(std::memory_order_relaxed) == 0 && TryTake(impl, me)) || SpinTake(impl, me)) return;
  impl->waiters.fetch_add(1);
  const Machine::WaitItem item{impl, impl};
  do {
    Machine::WaitForObjects(&item, 1, false, Machine::kForever, me, "EnterCriticalSection");
  } while (!TryTake(impl, me));
  impl->waiters.fetch_sub(1);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  auto* impl = static_cast<CriticalSectionImpl*>(cs->Impl);
  DWORD me = GetCurrentThreadId();
  if (impl->owner.load() == me) {
    ++impl->recursion;
    return TRUE;
  }
  return TryTake(impl, me);
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  auto* impl = static_cast<CriticalSectionImpl*>(cs->Impl);
  if (impl->owner.load() != GetCurrentThreadId()) return;  // undefined on the target; keep the owner's state
  if (impl->recursion > 1) {
    --impl->recursion;
    return;
  }
  impl->recursion = 0;
  ANNOTATE_HAPPENS_BEFORE(impl);
  impl->owner.store(0);
  if (impl->waiters.load() == 0) return;
  Machine::ObjectLock hold(impl);
  Machine::SignalWaiters(hold, *impl, 1);
}

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

DWORD GetTickCount() { return static_cast<DWORD>(Machine::Poll() / Machine::kMillisecond); }
DWORD timeGetTime() { return GetTickCount(); }
