#include "User/WinBase.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Kernel/Process.h"
#include "User/SyncObjects.h"

using UserSync::Event;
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

// An uncontended critical section costs its own small lock; only contention goes through the
// scheduler. The lock order is WaitLock, then `lock`: a leaving owner drops `lock` before it
// takes WaitLock to wake the waiters it saw.
//
// `owner` changes only under `lock`, but is read without it: a thread finds its own id there
// only while it owns the section, so re-entering and leaving an inner level need no lock.
// `recursion` belongs to the owner; ownership passes under `lock`.
struct CriticalSectionImpl {
  std::mutex lock;
  std::atomic<DWORD> owner{0};
  int recursion = 0;
  int waiters = 0;
};

// Takes the section for `me` if it is free or already ours; under impl->lock.
bool TakeLocked(CriticalSectionImpl* impl, DWORD me) {
  const DWORD owner = impl->owner.load();
  if (owner != 0 && owner != me) return false;
  if (owner == 0) impl->owner.store(me);
  ++impl->recursion;
  return true;
}

bool TryTake(CriticalSectionImpl* impl, DWORD me) {
  std::lock_guard<std::mutex> own(impl->lock);
  return TakeLocked(impl, me);
}

// Sections guard short stretches of work. Putting a thread to sleep and waking it costs far more
// than such a stretch, so a contended Enter first retries for a few microseconds of host time,
// as the target's sections spin before they block. Host time, not machine time: the spin is no
// wait of the emulated machine and moves no clock.
constexpr auto kSpinFor = std::chrono::microseconds(20);

bool SpinTake(CriticalSectionImpl* impl, DWORD me) {
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  do {
    for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
    if (TryTake(impl, me)) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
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
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  if (event->Set(signaled) && signaled) Machine::WakeWaiters();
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
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  if (!mutex->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  Machine::WakeWaiters();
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
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  if (!semaphore->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  Machine::WakeWaiters();
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<UserHandles::Object>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = UserHandles::Lookup(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  Machine::Time deadline = DeadlineAfter(milliseconds);
  DWORD which = 0;
  auto ready = [&] {
    if (waitAll)
      return std::all_of(objects.begin(), objects.end(), [](auto& o) { return o->IsSignaled(); });
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->IsSignaled()) {
        which = i;
        return true;
      }
    return false;
  };
  std::unique_lock<std::mutex> held(Machine::WaitLock());
  if (!Machine::WaitUntil(held, ready, deadline, "WaitForMultipleObjects")) return WAIT_TIMEOUT;
  if (waitAll) {
    for (auto& o : objects) o->OnWaitSatisfied();
    return WAIT_OBJECT_0;
  }
  objects[which]->OnWaitSatisfied();
  return WAIT_OBJECT_0 + which;
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    Machine::Poll();
    return;
  }
  Machine::Time deadline = DeadlineAfter(milliseconds);
  std::unique_lock<std::mutex> held(Machine::WaitLock());
  Machine::WaitUntil(held, [] { return false; }, deadline, "Sleep");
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
    std::lock_guard<std::mutex> hold(Machine::WaitLock());
    thread->exitCode_ = code;
    thread->finished_ = true;
    Machine::WakeWaiters();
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
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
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
  if (TryTake(impl, me) || SpinTake(impl, me)) return;
  {
    std::lock_guard<std::mutex> own(impl->lock);
    if (TakeLocked(impl, me)) return;
    ++impl->waiters;
  }
  std::unique_lock<std::mutex> held(Machine::WaitLock());
  Machine::WaitUntil(
      held,
      [&] {
        std::lock_guard<std::mutex> own(impl->lock);
        if (!TakeLocked(impl, me)) return false;
        --impl->waiters;
        return true;
      },
      Machine::kForever, "EnterCriticalSection");
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return TryTake(static_cast<CriticalSectionImpl*>(cs->Impl), GetCurrentThreadId());
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  auto* impl = static_cast<CriticalSectionImpl*>(cs->Impl);
  if (impl->owner.load() != GetCurrentThreadId()) return;  // undefined on the target; keep the owner's state
  if (impl->recursion > 1) {
    --impl->recursion;
    return;
  }
  {
    std::lock_guard<std::mutex> own(impl->lock);
    impl->recursion = 0;
    impl->owner.store(0);
    if (impl->waiters == 0) return;
  }
  std::lock_guard<std::mutex> hold(Machine::WaitLock());
  Machine::WakeWaiters();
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
