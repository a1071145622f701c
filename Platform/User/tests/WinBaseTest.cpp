/*
 * Exercises threads, waits and synchronization objects through the Win32 calls, with sleeps and
 * time-outs measured on the machine clock. Most tests start helper threads that work on data on
 * the test's own stack and hand results back through that data or their exit code. A test
 * therefore waits for its threads to end before it reads the results, closes the handles or
 * returns. Contention is arranged by sleeping while something is held, or by pausing until a
 * helper has reached its wait.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Kernel/MachineClock.h"
#include "Kernel/Process.h"
#include "User/WinBase.h"

namespace {

// A test must create the event or initialize the section before it starts a thread that uses it.
// The two counters are plain integers because threads change them only inside the section, and the
// test reads the maximum after both threads have ended.
struct Shared {
  HANDLE event = nullptr;
  CRITICAL_SECTION cs;
  std::vector<int> order;
  int inside = 0;
  int maxInside = 0;
};

DWORD WINAPI SleepThenSet(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  Sleep(250);
  SetEvent(s->event);
  return 42;
}

// Holds the critical section across a sleep: the other thread must wait, and the clock must
// still move while it does.
DWORD WINAPI HoldAcrossSleep(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 3; ++i) {
    EnterCriticalSection(&s->cs);
    // The increment comes before the comparison, so the maximum includes this thread: 1 while the
    // section excludes, 2 if both threads were ever inside together.
    s->maxInside = std::max(s->maxInside, ++s->inside);
    Sleep(10);
    --s->inside;
    LeaveCriticalSection(&s->cs);
  }
  return 0;
}

}  // namespace

TEST(WinBase, ThreadSleepsOnTheMachineClockAndReportsItsExitCode) {
  Shared s;
  s.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD start = timeGetTime();
  HANDLE t = CreateThread(nullptr, 0, SleepThenSet, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(s.event, 1000), WAIT_OBJECT_0);
  // The start time was read before the thread was created, so the difference covers the whole
  // sleep. Unsigned subtraction stays right even if the timer wraps in between.
  EXPECT_GE(timeGetTime() - start, 250u);
  // The event is set before the thread returns, so the thread itself must be waited for too; until
  // it ends, its exit code would read as STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // Auto-reset: the satisfied wait consumed the signal.
  EXPECT_EQ(WaitForSingleObject(s.event, 5), WAIT_TIMEOUT);
  CloseHandle(t);
  CloseHandle(s.event);
}

TEST(WinBase, CriticalSectionExcludesWhileTheOwnerSleeps) {
  Shared s;
  InitializeCriticalSection(&s.cs);
  HANDLE threads[2] = {CreateThread(nullptr, 0, HoldAcrossSleep, &s, 0, nullptr),
                       CreateThread(nullptr, 0, HoldAcrossSleep, &s, 0, nullptr)};
  // The sleeps inside the section add up to 2 x 3 x 10 = 60 ms, far below the limit, so a time-out
  // here means that a thread is stuck.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(s.maxInside, 1);
  for (HANDLE t : threads) CloseHandle(t);
  DeleteCriticalSection(&s.cs);
}

// The owner re-enters and leaves inner levels without the section's lock: another thread must
// still find it taken until the outermost leave, and a leave by a thread that does not own it
// must change nothing.
TEST(WinBase, CriticalSectionIsFreeOnlyAfterTheOutermostLeave) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Yields 1 if another thread could take the section and 0 if not. The start value 2 would show
  // that no exit code was read.
  auto otherTakes = [&cs] {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* section = static_cast<CRITICAL_SECTION*>(p);
          // This comes before the try on purpose: if a stranger's leave released a level, the try
          // or a later count would show it.
          LeaveCriticalSection(section);  // not the owner
          if (!TryEnterCriticalSection(section)) return 0;
          LeaveCriticalSection(section);
          return 1;
        },
        &cs, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD took = 2;
    GetExitCodeThread(t, &took);
    CloseHandle(t);
    return took;
  };
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The try by the owner succeeds and adds a third level, so three leaves are needed before
  // another thread gets in.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(otherTakes(), 0u);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  // Two of the three levels are gone, and the last one still keeps the other thread out.
  EXPECT_EQ(otherTakes(), 0u);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherTakes(), 1u);
  DeleteCriticalSection(&cs);
}

// Setting a set event wakes nobody, but must stay one signal: an auto-reset event set twice
// lets one wait through, a manual-reset one every wait until it is reset.
TEST(WinBase, SettingASetEventIsOneSignal) {
  HANDLE autoReset = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(autoReset));
  EXPECT_TRUE(SetEvent(autoReset));
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // A thread blocked on the event still wakes when it becomes set.
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 5000); }, manual, 0,
      nullptr);
  // Gives the thread time to block first; if the event were set earlier, the wait would pass
  // without ever testing the wake-up.
  Sleep(50);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  // WAIT_OBJECT_0 is 0, so the variable starts at another value.
  DWORD waited = 1;
  GetExitCodeThread(t, &waited);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  for (HANDLE h : {autoReset, manual, t}) CloseHandle(h);
}

TEST(WinBase, MutexBelongsToTheThreadThatTookIt) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  // The creation took the first level and this wait takes a second, which is why two releases
  // succeed below and the third fails.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive for the owner
  struct Arg {
    HANDLE m;
    DWORD waited;
    // The fields start at values opposite to the expected ones, so the thread must have written
    // them for the checks to pass.
    BOOL released;
  } arg{m, 0, TRUE};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->released = ReleaseMutex(a->m);
        a->waited = WaitForSingleObject(a->m, 100);
        return 0;
      },
      &arg, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  EXPECT_FALSE(arg.released);
  EXPECT_EQ(arg.waited, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  CloseHandle(t);
  CloseHandle(m);
}

TEST(WinBase, NamedObjectsAreSharedAndTypeChecked) {
  HANDLE a = CreateMutexA(nullptr, FALSE, "LumoMJPEG_Board_0");
  // A successful create tells a new object from an existing one only through the last error, so it
  // must be read before any other call.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The name differs only in case and must open the same mutex.
  HANDLE b = CreateMutexA(nullptr, FALSE, "lumomjpeg_board_0");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The name already belongs to a mutex, so an event cannot be created under it.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "LumoMJPEG_Board_0"), nullptr);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }, b, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  DWORD other = 0;
  GetExitCodeThread(t, &other);
  // The mutex was taken through a, and the thread waited through b; the time-out proves that both
  // handles lead to one object.
  EXPECT_EQ(other, WAIT_TIMEOUT);
  ReleaseMutex(a);
  for (HANDLE h : {a, b, t}) EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(a));
}

TEST(WinBase, SemaphoreCountsAndRefusesPastItsMaximum) {
  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The count is 0 after the first wait, so adding 2 just reaches the maximum, and one more would
  // make 3.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  CloseHandle(s);
}

TEST(WinBase, AHandleIsInvalidInAnotherProcess) {
  // The event is created set and manual-reset, so a wait on a valid handle succeeds at once, and a
  // failure can only come from the handle.
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  DWORD other = Machine::CreateProcessContext("other", false);
  {
    Machine::ProcessScope scope(other);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The refused close must not touch the owner's handle, which the wait after the scope
    // confirms.
    EXPECT_FALSE(CloseHandle(e));
  }
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

TEST(WinBase, SuspendedThreadStartsOnResume) {
  static int ran;
  // The variable is static so that the lambda can reach it without a capture; it is cleared here
  // because it would keep its value if the test ran again.
  ran = 0;
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return ++ran; }, nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  EXPECT_EQ(ran, 0);
  // The result is the suspend count before the call; 1 means that this resume lets the thread run.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran, 1);
  CloseHandle(t);
}

namespace {

struct Waiting {
  HANDLE object;
  // The start value is none of the expected results, so a waiter that never stored one is noticed.
  DWORD result = 0xFFFFFFFFu;
};

DWORD WINAPI WaitAWhile(LPVOID p) {
  auto* w = static_cast<Waiting*>(p);
  // The time-out lets unsatisfied waiters end by themselves, so the test can wait for all the
  // threads without a limit. It must stay well above the 3 x 10 ms spent starting them, or the
  // first could give up before the signal.
  w->result = WaitForSingleObject(w->object, 500);
  return 0;
}

struct SignalCase {
  const char* name;
  HANDLE (*make)();
  void (*signal)(HANDLE);
  DWORD expected[3];  // per waiter, in the order they came
};

}  // namespace

// A signal goes to the waiters in the order they came, and to as many as the object satisfies;
// the rest keep waiting until their time-out.
TEST(WinBase, ASignalSatisfiesTheWaitersInTurnAsFarAsItReaches) {
  // The semaphore releases 2 units, which serve two of the three waiters. The mutex is created
  // owned by the test's thread, the only one that may release it, so make and signal must run on
  // the same thread.
  const SignalCase cases[] = {
      {"auto-reset event", [] { return CreateEventA(nullptr, FALSE, FALSE, nullptr); },
       [](HANDLE h) { SetEvent(h); }, {WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT}},
      {"manual-reset event", [] { return CreateEventA(nullptr, TRUE, FALSE, nullptr); },
       [](HANDLE h) { SetEvent(h); }, {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0}},
      {"semaphore", [] { return CreateSemaphoreA(nullptr, 0, 5, nullptr); },
       [](HANDLE h) { ReleaseSemaphore(h, 2, nullptr); }, {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT}},
      {"mutex", [] { return CreateMutexA(nullptr, TRUE, nullptr); }, [](HANDLE h) { ReleaseMutex(h); },
       {WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE object = c.make();
    Waiting waiting[3];
    HANDLE threads[3];
    for (int i = 0; i < 3; ++i) {
      waiting[i].object = object;
      threads[i] = CreateThread(nullptr, 0, WaitAWhile, &waiting[i], 0, nullptr);
      Sleep(10);  // it waits before the next one comes
    }
    c.signal(object);
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waiting[i].result, c.expected[i]) << "waiter " << i;
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(object);
  }
}

// A wait for all takes nothing until every object is signalled at once, then takes them all.
TEST(WinBase, AWaitForAllTakesEveryObjectTogether) {
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForMultipleObjects(2, static_cast<HANDLE*>(p), TRUE, 1000); },
      events, 0, nullptr);
  SetEvent(events[0]);
  // One event is set, yet the thread must still be waiting; the 50 ms here stay well inside its
  // own limit of 1000 ms.
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD result = 1;
  GetExitCodeThread(t, &result);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // This waits for either event, so the time-out shows that the wait for all consumed both
  // signals.
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE h : {events[0], events[1], t}) CloseHandle(h);
}
