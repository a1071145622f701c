// A caller that gave MCI_WAIT gets the worker's final code whether the worker reports it
// before or after the caller has begun to wait; a command with MCI_NOTIFY tells its window.
#include <gtest/gtest.h>

#include "Kernel/MachineClock.h"
#include "MciNotify.h"
#include "User/WinBase.h"
#include "User/WinUser.h"

namespace {

struct Worker {
  CMciNotify* notify;
  DWORD delayMs;
};

DWORD WINAPI FinishPlay(LPVOID parameter) {
  auto* worker = static_cast<Worker*>(parameter);
  Sleep(worker->delayMs);
  worker->notify->Notify(MCI_NOTIFY_SUCCESSFUL, MCI_NOTIFY);
  return 0;
}

class InstanceNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    notify.SetFileOpen(TRUE);
  }
  // A pending command given with MCI_WAIT whose worker reports after `delayMs`.
  DWORD WaitForWorker(DWORD delayMs, bool workerFirst) {
    notify.BeginWait();
    Worker worker{&notify, delayMs};
    HANDLE thread = CreateThread(nullptr, 0, FinishPlay, &worker, 0, nullptr);
    if (workerFirst) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    }
    const DWORD code = notify.Notify(0, MCI_WAIT);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    CloseHandle(thread);
    return code;
  }
  CMciNotify notify;
};

TEST_F(InstanceNotifyTest, AWaitingCallerGetsTheWorkersCodeWhenEverItCame) {
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, WaitForWorker(0, /*workerFirst=*/true)) << "reported before the wait began";
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, WaitForWorker(50, /*workerFirst=*/false)) << "reported while waiting";
}

TEST_F(InstanceNotifyTest, AnotherNotifyCommandSupersedesTheWindowSilently) {
  HWND first = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  notify.SetDevice(3);
  notify.SetCallback(MCI_NOTIFY, first);
  notify.Notify(0, MCI_NOTIFY);  // a play started
  notify.SetCallback(MCI_NOTIFY, second);
  notify.Notify(MCI_NOTIFY_SUCCESSFUL, MCI_NOTIFY);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, first, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, second, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);
  EXPECT_EQ(3, msg.lParam);
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
