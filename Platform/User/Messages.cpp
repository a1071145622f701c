/*
 * Keeps one queue of posted messages per thread, all behind a single lock. Posting finds the
 * thread that owns the window and appends to its queue; peeking scans the calling thread's own
 * queue from the front and falls back to a WM_PAINT made on the spot. Dispatching hands the
 * message to SendMessageA. A thread has to have a queue before others can post to it, which
 * EnsureQueue or its own first peek provides.
 */
#include <deque>
#include <map>
#include <mutex>

#include "Kernel/MachineClock.h"
#include "User/WinBase.h"
#include "User/WindowTable.h"

namespace {

struct Queues {
  std::mutex lock;
  std::map<DWORD, std::deque<MSG>> byThread;
};

Queues& Q() {
  static Queues* q = new Queues;
  return *q;
}

// Fails rather than creating a queue for an unknown thread, and a queue already holding
// kMessageQueueLimit messages takes no more.
bool Post(DWORD threadId, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Queues& q = Q();
  std::lock_guard<std::mutex> hold(q.lock);
  auto it = q.byThread.find(threadId);
  if (it == q.byThread.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  if (it->second.size() >= kMessageQueueLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(Machine::Peek() / Machine::kMillisecond);  // posting does not move the clock
  it->second.push_back(msg);
  return true;
}

// Both bounds are inclusive, and 0 with 0 means no filter. A min of 5 with a max of 0 matches
// nothing.
bool InRange(UINT message, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

}  // namespace

namespace UserWindows {

void EnsureQueue(DWORD threadId) {
  Queues& q = Q();
  std::lock_guard<std::mutex> hold(q.lock);
  // Indexing creates an empty queue when there is none and leaves an existing one untouched.
  q.byThread[threadId];
}

size_t QueuedMessages(DWORD threadId) {
  Queues& q = Q();
  std::lock_guard<std::mutex> hold(q.lock);
  auto it = q.byThread.find(threadId);
  return it == q.byThread.end() ? 0 : it->second.size();
}

}  // namespace UserWindows

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD owner = GetCurrentThreadId();
  if (hwnd && !UserWindows::OwnerOf(hwnd, &owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!hwnd) UserWindows::EnsureQueue(owner);  // a NULL window posts to the caller's own queue
  return Post(owner, hwnd, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (threadId == GetCurrentThreadId()) UserWindows::EnsureQueue(threadId);
  return Post(threadId, nullptr, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT messageFilterMin, UINT messageFilterMax, UINT removeMessage) {
  if (!msg) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  DWORD owner = 0;
  if (hwnd && !UserWindows::OwnerOf(hwnd, &owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  DWORD me = GetCurrentThreadId();
  // Must come before the lock below: EnsureQueue takes the same mutex, which is not recursive.
  UserWindows::EnsureQueue(me);
  Queues& q = Q();
  std::lock_guard<std::mutex> hold(q.lock);
  std::deque<MSG>& queue = q.byThread[me];
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (hwnd && it->hwnd != hwnd) continue;
    if (!InRange(it->message, messageFilterMin, messageFilterMax)) continue;
    *msg = *it;
    // Erasing invalidates the iterator, so the loop has to end here. Without PM_REMOVE the message
    // stays and the next matching peek finds it again.
    if (removeMessage & PM_REMOVE) queue.erase(it);
    return TRUE;
  }
  if (!InRange(WM_PAINT, messageFilterMin, messageFilterMax)) return FALSE;
  // WM_PAINT is never queued: it stands for a window with something to paint.
  HWND toPaint = UserWindows::FirstToPaint(me, hwnd);
  if (!toPaint) return FALSE;
  *msg = MSG{};
  msg->hwnd = toPaint;
  msg->message = WM_PAINT;
  msg->time = static_cast<DWORD>(Machine::Peek() / Machine::kMillisecond);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard: nothing to translate
