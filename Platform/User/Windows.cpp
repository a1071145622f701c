/*
 * Keeps the live windows in one map from handle to owner thread and process, parent and text
 * history. CreateWindowExA adds an entry, the query and text functions look it up by handle, and
 * DestroyWindow removes it together with its descendants. A single non-recursive mutex guards both
 * the map and the handle counter, so code holding it must not call another function here that
 * locks.
 */
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kernel/Process.h"
#include "User/WinBase.h"
#include "User/WindowTable.h"

namespace {

struct Window {
  DWORD thread;
  DWORD process;
  HWND parent;
  // Holds at least one entry from creation on, which is what lets the text readers call back()
  // unchecked.
  std::vector<std::string> texts;  // the current text is the last
};

struct Table {
  std::mutex lock;
  std::map<HWND, Window> windows;
  uintptr_t next = 0x00010010;  // window handles are even and never reused
};

Table& T() {
  static Table* t = new Table;
  return *t;
}

// The window of a handle, or NULL with ERROR_INVALID_WINDOW_HANDLE. Under the table lock.
Window* FindLocked(Table& t, HWND hwnd) {
  auto it = t.windows.find(hwnd);
  if (it != t.windows.end()) return &it->second;
  // OwnerOf and TextHistory search the map themselves instead, and so leave the last error alone.
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

}  // namespace

namespace UserWindows {

bool OwnerOf(HWND hwnd, DWORD* threadId) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.windows.find(hwnd);
  if (it == t.windows.end()) return false;
  *threadId = it->second.thread;
  return true;
}

std::vector<std::string> TextHistory(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.windows.find(hwnd);
  return it == t.windows.end() ? std::vector<std::string>{} : it->second.texts;
}

size_t CountWindows() {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.windows.size();
}

}  // namespace UserWindows

HWND CreateWindowExA(DWORD, LPCSTR, LPCSTR windowName, DWORD, int, int, int, int, HWND parent, HMENU, HINSTANCE,
                     LPVOID) {
  Table& t = T();
  HWND hwnd;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (parent && !t.windows.count(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Handles go up by 2: the first window gets 0x00010010, the next 0x00010012.
    hwnd = reinterpret_cast<HWND>(t.next);
    t.next += 2;
    Window w{GetCurrentThreadId(), Machine::CurrentProcessId(), parent, {windowName ? windowName : ""}};
    t.windows.emplace(hwnd, std::move(w));
  }
  // Called after the block has released the table lock, so the queue code is free to look up
  // windows.
  UserWindows::EnsureQueue(GetCurrentThreadId());
  return hwnd;
}

HWND GetWindow(HWND hwnd, UINT command) {
  // A null handle has to be refused here: top-level windows have a null parent and would match as
  // its children.
  if (!hwnd || command != GW_CHILD) return nullptr;
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  // The map is ordered by handle and handles only grow, so this finds the oldest living child.
  for (const auto& [child, w] : t.windows)
    if (w.parent == hwnd) return child;
  return nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return FALSE;
  if (w->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread may destroy a window
    return FALSE;
  }
  // Children go with their parent.
  std::vector<HWND> doomed{hwnd};
  // The list grows while it is walked, so grandchildren are found too: with A owning B and B
  // owning C, it becomes A, B, C. Indexing is required since push_back may reallocate, and erasing
  // waits until the scans are over because it would invalidate the map iteration.
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [h, child] : t.windows)
      if (child.parent == doomed[i]) doomed.push_back(h);
  for (HWND h : doomed) t.windows.erase(h);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.windows.count(hwnd) ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return FALSE;
  // Appends rather than replaces, so TextHistory can return earlier texts; null counts as empty
  // text.
  w->texts.emplace_back(text ? text : "");
  return TRUE;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return 0;
  if (!text || maxCount <= 0) return 0;
  const std::string& current = w->texts.back();
  size_t n = current.size();
  // maxCount includes the terminator: with maxCount 5, "Notepad" is cut to "Note" and 4 is
  // returned.
  if (n > static_cast<size_t>(maxCount - 1)) n = static_cast<size_t>(maxCount - 1);
  current.copy(text, n);
  // string::copy writes no terminator.
  text[n] = '\0';
  return static_cast<int>(n);
}

int GetWindowTextLengthA(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return 0;
  return static_cast<int>(w->texts.back().size());
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return 0;
  if (processId) *processId = w->process;
  return w->thread;
}
