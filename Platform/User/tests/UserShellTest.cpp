// The user32 pieces, the performance counter, system texts and the loader's system module.
#include <gtest/gtest.h>

#include <cstring>

#include "Kernel/MachineClock.h"
#include "User/Module.h"
#include "User/Resources.h"
#include "User/PerfCounter.h"
#include "User/SystemMessage.h"
#include "User/TimePeriod.h"
#include "User/WinBase.h"
#include "User/WinUser.h"
#include "Win/Verifier.h"

namespace {

// The counts below hold only if the thread's queue is empty at the start. The thread message goes
// in first with no window, then two messages for w, so each later peek can tell order, window
// filter and message filter apart.
TEST(MessageQueue, PeekTakesTheOldestMatchingMessageOnly) {
  HWND w = CreateWindowExA(0, "STATIC", "status", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0));
  ASSERT_TRUE(PostMessageA(w, WM_KEYUP, VK_ESCAPE, 0));

  MSG msg{};
  // A filter skips what lies before; PM_NOREMOVE leaves it queued.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, VK_ESCAPE);
  EXPECT_EQ(msg.hwnd, w);
  // The key-down was found in second place, and the peek without removal left all three messages
  // queued.
  EXPECT_EQ(UserWindows::QueuedMessages(GetCurrentThreadId()), 3u);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  // The one key-down is gone, so the same filter finds nothing although two other messages still
  // wait.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  // A range of 0 to 0 filters no message out, and a null window also lets thread messages through,
  // so the oldest one left comes out.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYUP);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(MessageQueue, QueuesArePerThreadAndNeedAnOwner) {
  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The join makes sure the post has happened before the owner looks at its own queue.
  Machine::StartThread([&] {
    // A failed ASSERT here leaves only the lambda, and the test goes on after the join.
    ASSERT_TRUE(PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0));  // lands in the owner's queue
    MSG msg{};
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  }).join();
  MSG msg{};
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(w);
}

TEST(Windows, TextsAreKeptAndCutToTheBuffer) {
  HWND w = CreateWindowExA(0, "STATIC", "Ready", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(SetWindowTextA(w, "Testing"));
  char text[5];
  // Five bytes hold four characters and the terminator; the result counts the characters without
  // it.
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 4);
  EXPECT_STREQ(text, "Test");
  // The length is that of the whole kept text, 7 for "Testing", not of the cut copy.
  EXPECT_EQ(GetWindowTextLengthA(w), 7);
  // The text given at creation is the first entry of the history.
  EXPECT_EQ(UserWindows::TextHistory(w), (std::vector<std::string>{"Ready", "Testing"}));
  DestroyWindow(w);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(SetWindowTextA(w, "x"));
}

TEST(Windows, MessageBoxesAreRecordedAndCursorCounts) {
  // The record is shared by the whole program, so boxes from earlier tests must go before the
  // count of one can hold.
  UserWindows::ClearMessageBoxes();
  EXPECT_EQ(MessageBoxA(nullptr, "Disk missing.", nullptr, MB_OK), IDOK);
  auto shown = UserWindows::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Disk missing.");
  // A null caption is shown as "Error".
  EXPECT_EQ(shown[0].caption, "Error");
  // The count is compared with its value before the calls, so the test does not depend on where
  // earlier code left it.
  int before = UserWindows::CursorDisplayCount();
  EXPECT_EQ(ShowCursor(FALSE), before - 1);
  EXPECT_EQ(ShowCursor(TRUE), before);
}

TEST(PerfCounter, CountsMachineTimeAndCanBeAbsent) {
  UserPerfCounter::Reset();
  UserPerfCounter::SetExactReads(true);
  LARGE_INTEGER f{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, UserPerfCounter::kFrequency);
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  Machine::Stall(250 * Machine::kMicrosecond);
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  // 2500 counts in 250 microseconds are 10 per microsecond, so this number must change together
  // with kFrequency.
  EXPECT_EQ(b.QuadPart - a.QuadPart, 2500);  // exact: reads do not move the clock

  UserPerfCounter::SetPresent(false);
  EXPECT_FALSE(QueryPerformanceFrequency(&f));
  // f still held the real frequency, so the zero shows that the failing call writes its output.
  EXPECT_EQ(f.QuadPart, 0);
  EXPECT_FALSE(QueryPerformanceCounter(&a));
  // The absence set above would otherwise last into later tests.
  UserPerfCounter::Reset();
}

TEST(TimePeriod, EndsMustMatchBegins) {
  ASSERT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(UserTimePeriod::CurrentResolution(), 1u);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(UserTimePeriod::ActiveCount(), 0);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  // The capture must be in place before the unmatched end, which is reported as well as refused.
  // The only successful begin has already been ended, and the refused begin of 0 left nothing to
  // match.
  Verifier::Capture capture;
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
  EXPECT_TRUE(capture.Saw("timeEndPeriod"));
}

TEST(SystemMessage, TextsOfTheReportedCodes) {
  char text[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DISK_FULL,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  EXPECT_STREQ(text, "There is not enough space on the disk.\r\n");
  // The count includes the closing carriage return and line feed but not the terminator.
  EXPECT_EQ(n, strlen(text));
  for (DWORD code : {8u, 29u, 30u, 82u, 87u, 1067u})
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, sizeof text, nullptr), 0u) << code;
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 123456, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  // Ten bytes are too few for the text, and the call fails where GetWindowTextA would cut.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, text, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Loader, SystemModuleExportsByNameAndHiddenEntries) {
  HMODULE k = LoadLibraryA("KERNEL32.DLL");
  ASSERT_TRUE(k);
  // The lookup ignores case and supplies the missing extension, so both spellings give one handle.
  EXPECT_EQ(GetModuleHandleA("kernel32"), k);
  EXPECT_TRUE(GetProcAddress(k, "GetDiskFreeSpaceExA"));
  EXPECT_FALSE(GetProcAddress(k, "NoSuchEntry"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // The entry was found just above, so the failure that follows comes from the injection alone,
  // even with the module already loaded.
  Machine::Modules::InjectMissingEntry("kernel32", "GetDiskFreeSpaceExA");
  EXPECT_FALSE(GetProcAddress(k, "GetDiskFreeSpaceExA"));
  Machine::Modules::ClearInjections();
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_FALSE(LoadLibraryA("NoSuchModule.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Resources, LoadStringCutsAndTerminates) {
  // The tables are handed over by pointer; being static, they outlive the test.
  static const StringResource kStrings[] = {{102, "Drive TEST"}};
  static const StringTable kTable = {kStrings, 1};
  HINSTANCE m = UserResources::AddLinkedModule("ResourceTest", &kTable);
  char text[6];
  EXPECT_EQ(LoadStringA(m, 102, text, sizeof text), 5);
  EXPECT_STREQ(text, "Drive");
  // An unknown id returns 0 and also empties the buffer, which still held "Drive".
  EXPECT_EQ(LoadStringA(m, 103, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
