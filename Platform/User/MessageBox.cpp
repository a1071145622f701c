/*
 * Replaces the message box with a recorder: nothing is displayed, each accepted call is stored
 * under a lock, and the caller gets a preset answer at once. Callers can read the records
 * afterwards as a copy.
 */
#include <atomic>
#include <mutex>

#include "User/WinBase.h"
#include "User/WindowTable.h"

namespace {

struct Shown {
  std::mutex lock;
  std::vector<UserWindows::ShownMessageBox> boxes;
};

Shown& S() {
  static Shown* s = new Shown;
  return *s;
}

std::atomic<int> g_answer{IDOK};

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  DWORD thread;
  if (owner && !UserWindows::OwnerOf(owner, &thread)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Shown& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // A NULL caption shows as "Error" on the target.
  s.boxes.push_back({owner, text ? text : "", caption ? caption : "Error", type});
  return g_answer;
}

namespace UserWindows {

std::vector<ShownMessageBox> MessageBoxesShown() {
  Shown& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.boxes;
}

// Resets the answer to IDOK as well, so a test has to choose its answer after clearing, not
// before.
void ClearMessageBoxes() {
  Shown& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.boxes.clear();
  g_answer = IDOK;
}

void SetMessageBoxAnswer(int answer) { g_answer = answer; }

}  // namespace UserWindows
