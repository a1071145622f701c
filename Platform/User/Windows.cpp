// The window table: each window's owner, text, class procedure, style, place and the area it
// has to paint.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Kernel/Process.h"
#include "User/WinBase.h"
#include "User/WindowTable.h"

namespace {

struct Window {
  DWORD thread;
  DWORD process;
  HWND parent;
  std::vector<std::string> texts;  // the current text is the last
  WNDPROC proc = nullptr;
  HBRUSH brush = nullptr;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  RECT place{};  // in the parent's client area, or on the screen
  RECT invalid{};
  bool erase = false;
  bool destroying = false;  // its WM_DESTROY has gone out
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
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT ClientOf(const Window& w) { return RECT{0, 0, w.place.right - w.place.left, w.place.bottom - w.place.top}; }

// The screen position of a window's client origin. Under the table lock.
POINT OriginLocked(Table& t, const Window& w) {
  POINT p{w.place.left, w.place.top};
  for (HWND up = w.parent; up;) {
    auto it = t.windows.find(up);
    if (it == t.windows.end()) break;
    p.x += it->second.place.left;
    p.y += it->second.place.top;
    up = it->second.parent;
  }
  return p;
}

// Applies a show command to a style; under the table lock.
DWORD ShownStyle(DWORD style, int command) {
  const DWORD states = WS_MINIMIZE | WS_MAXIMIZE;
  switch (command) {
    case SW_HIDE: return style & ~WS_VISIBLE;
    case SW_SHOWNORMAL:
    case SW_RESTORE: return (style & ~states) | WS_VISIBLE;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE: return (style & ~states) | WS_MINIMIZE | WS_VISIBLE;
    case SW_SHOWMAXIMIZED: return (style & ~states) | WS_MAXIMIZE | WS_VISIBLE;
    default: return style | WS_VISIBLE;
  }
}

// Moves and sizes a window, then tells it what changed.
BOOL Place(HWND hwnd, const RECT* place, bool repaint) {
  Table& t = T();
  bool moved = false;
  bool sized = false;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    Window* w = FindLocked(t, hwnd);
    if (!w) return FALSE;
    moved = place->left != w->place.left || place->top != w->place.top;
    sized = place->right - place->left != w->place.right - w->place.left ||
            place->bottom - place->top != w->place.bottom - w->place.top;
    w->place = *place;
  }
  if (moved) UserWindows::CallProcedure(hwnd, WM_MOVE, 0, MAKELPARAM(place->left, place->top));
  if (sized)
    UserWindows::CallProcedure(hwnd, WM_SIZE, SIZE_RESTORED,
                               MAKELPARAM(place->right - place->left, place->bottom - place->top));
  if (repaint && (moved || sized)) UserWindows::AddInvalid(hwnd, nullptr, true);
  return TRUE;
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

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    Table& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    Window* w = FindLocked(t, hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  // Outside the lock: the procedure calls back into the window functions.
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

HBRUSH ClassBrush(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  return w ? w->brush : nullptr;
}

bool AddInvalid(HWND hwnd, const RECT* rect, bool erase) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return false;
  RECT client = ClientOf(*w);
  RECT add = rect ? *rect : client;
  add = RECT{std::max(add.left, client.left), std::max(add.top, client.top), std::min(add.right, client.right),
             std::min(add.bottom, client.bottom)};
  if (IsEmpty(add)) return true;
  if (IsEmpty(w->invalid))
    w->invalid = add;
  else
    w->invalid = RECT{std::min(add.left, w->invalid.left), std::min(add.top, w->invalid.top),
                      std::max(add.right, w->invalid.right), std::max(add.bottom, w->invalid.bottom)};
  w->erase = w->erase || erase;
  return true;
}

bool TakeInvalid(HWND hwnd, RECT* rect, bool* erase) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return false;
  *rect = w->invalid;
  *erase = w->erase;
  w->invalid = RECT{};
  w->erase = false;
  return true;
}

HWND FirstToPaint(DWORD threadId, HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  for (auto& [h, w] : t.windows)
    if (w.thread == threadId && (!hwnd || h == hwnd) && !IsEmpty(w.invalid)) return h;
  return nullptr;
}

HWND WindowOfLowWord(WORD handle) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  for (const auto& [h, w] : t.windows)
    if (LOWORD(reinterpret_cast<DWORD_PTR>(h)) == handle) return h;
  return nullptr;
}

bool NeedsPaint(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.windows.find(hwnd);
  return it != t.windows.end() && !IsEmpty(it->second.invalid);
}

}  // namespace UserWindows

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  WNDCLASSA windowClass{};
  const bool registered = className && UserWindows::FindClass(className, &windowClass);
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = height = 0;
  Table& t = T();
  HWND hwnd;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    if (parent && !t.windows.count(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    hwnd = reinterpret_cast<HWND>(t.next);
    t.next += 2;
    Window w{GetCurrentThreadId(), Machine::CurrentProcessId(), parent, {windowName ? windowName : ""}};
    w.proc = registered ? windowClass.lpfnWndProc : nullptr;
    w.brush = registered ? windowClass.hbrBackground : nullptr;
    w.instance = instance;
    w.style = style;
    w.exStyle = exStyle;
    w.id = reinterpret_cast<LONG_PTR>(menu);
    w.place = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    t.windows.emplace(hwnd, std::move(w));
  }
  UserWindows::EnsureQueue(GetCurrentThreadId());
  if (!registered) return hwnd;

  CREATESTRUCTA create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                       className, exStyle};
  auto createParam = reinterpret_cast<LPARAM>(&create);
  if (!UserWindows::CallProcedure(hwnd, WM_NCCREATE, 0, createParam) ||
      UserWindows::CallProcedure(hwnd, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  UserWindows::CallProcedure(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(std::max(width, 0), std::max(height, 0)));
  UserWindows::CallProcedure(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if (style & WS_VISIBLE) UserWindows::AddInvalid(hwnd, nullptr, true);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  Table& t = T();
  std::vector<HWND> doomed{hwnd};
  {
    std::lock_guard<std::mutex> hold(t.lock);
    Window* w = FindLocked(t, hwnd);
    if (!w) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread may destroy a window
      return FALSE;
    }
    // A procedure that destroys its window again while it is told of the destruction.
    if (w->destroying) return TRUE;
    // Children go with their parent.
    for (size_t i = 0; i < doomed.size(); ++i)
      for (auto& [h, child] : t.windows)
        if (child.parent == doomed[i] && !child.destroying) doomed.push_back(h);
    for (HWND h : doomed) t.windows[h].destroying = true;
  }
  for (HWND h : doomed) UserWindows::CallProcedure(h, WM_DESTROY, 0, 0);
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) UserWindows::CallProcedure(*it, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> hold(t.lock);
  for (HWND h : doomed) t.windows.erase(h);
  return TRUE;
}

HWND GetWindow(HWND hwnd, UINT command) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!FindLocked(t, hwnd)) return nullptr;
  if (command != GW_CHILD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Handles grow with every window made, so the first child in handle order came first.
  for (auto& [h, w] : t.windows)
    if (w.parent == hwnd) return h;
  return nullptr;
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
  if (n > static_cast<size_t>(maxCount - 1)) n = static_cast<size_t>(maxCount - 1);
  current.copy(text, n);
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

namespace UserWindows {

bool Show(HWND hwnd, int command, bool* wasVisible) {
  Table& t = T();
  bool shows = false;
  {
    std::lock_guard<std::mutex> hold(t.lock);
    Window* w = FindLocked(t, hwnd);
    if (!w) return false;
    *wasVisible = w->style & WS_VISIBLE;
    w->style = ShownStyle(w->style, command);
    shows = !*wasVisible && (w->style & WS_VISIBLE);
  }
  if (shows) AddInvalid(hwnd, nullptr, true);
  return true;
}

bool Visible(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  for (HWND h = hwnd; h;) {
    auto it = t.windows.find(h);
    if (it == t.windows.end() || !(it->second.style & WS_VISIBLE)) return false;
    h = it->second.parent;
  }
  return true;
}

bool SetLong(HWND hwnd, int index, LONG_PTR value, LONG_PTR* previous) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return false;
  switch (index) {
    case GWL_WNDPROC:
      *previous = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return true;
    case GWL_STYLE:
      *previous = static_cast<LONG_PTR>(w->style);
      w->style = static_cast<DWORD>(value);
      return true;
    case GWL_EXSTYLE:
      *previous = static_cast<LONG_PTR>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      return true;
    case GWL_USERDATA: *previous = std::exchange(w->userData, value); return true;
    case GWL_ID: *previous = std::exchange(w->id, value); return true;
    default: SetLastError(ERROR_INVALID_INDEX); return false;
  }
}

bool GetLong(HWND hwnd, int index, LONG_PTR* value) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w) return false;
  switch (index) {
    case GWL_WNDPROC: *value = reinterpret_cast<LONG_PTR>(w->proc); return true;
    case GWL_HINSTANCE: *value = reinterpret_cast<LONG_PTR>(w->instance); return true;
    case GWL_STYLE: *value = static_cast<LONG_PTR>(w->style); return true;
    case GWL_EXSTYLE: *value = static_cast<LONG_PTR>(w->exStyle); return true;
    case GWL_USERDATA: *value = w->userData; return true;
    case GWL_ID: *value = w->id; return true;
    default: SetLastError(ERROR_INVALID_INDEX); return false;
  }
}

}  // namespace UserWindows

BOOL IsIconic(HWND hwnd) {
  LONG_PTR style = 0;
  return UserWindows::GetLong(hwnd, GWL_STYLE, &style) && (style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  LONG_PTR style = 0;
  return UserWindows::GetLong(hwnd, GWL_STYLE, &style) && (style & WS_MAXIMIZE) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  RECT place{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  return Place(hwnd, &place, repaint != FALSE);
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int width, int height, UINT flags) {
  RECT place{};
  {
    Table& t = T();
    std::lock_guard<std::mutex> hold(t.lock);
    Window* w = FindLocked(t, hwnd);
    if (!w) return FALSE;
    place = w->place;
  }
  if (!(flags & SWP_NOMOVE)) {
    place.right += x - place.left;
    place.bottom += y - place.top;
    place.left = x;
    place.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    place.right = place.left + std::max(width, 0);
    place.bottom = place.top + std::max(height, 0);
  }
  if (!Place(hwnd, &place, !(flags & SWP_NOREDRAW))) return FALSE;
  bool wasVisible = false;
  if (flags & SWP_SHOWWINDOW) UserWindows::Show(hwnd, SW_SHOWNA, &wasVisible);
  if (flags & SWP_HIDEWINDOW) UserWindows::Show(hwnd, SW_HIDE, &wasVisible);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w || !rect) return FALSE;
  POINT origin = OriginLocked(t, *w);
  *rect = RECT{origin.x, origin.y, origin.x + w->place.right - w->place.left,
               origin.y + w->place.bottom - w->place.top};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w || !rect) return FALSE;
  *rect = ClientOf(*w);
  return TRUE;
}

namespace {

// Moves a point by the window's client origin, forward (client to screen) or back.
BOOL ShiftByOrigin(HWND hwnd, POINT* point, LONG direction) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  if (!w || !point) return FALSE;
  POINT origin = OriginLocked(t, *w);
  point->x += direction * origin.x;
  point->y += direction * origin.y;
  return TRUE;
}

}  // namespace

BOOL ClientToScreen(HWND hwnd, POINT* point) { return ShiftByOrigin(hwnd, point, 1); }

BOOL ScreenToClient(HWND hwnd, POINT* point) { return ShiftByOrigin(hwnd, point, -1); }

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  // Every client area starts where its window does (no frames), so the offset is that of the
  // two client origins.
  POINT fromOrigin{0, 0}, toOrigin{0, 0};
  if ((from && !ClientToScreen(from, &fromOrigin)) || (to && !ClientToScreen(to, &toOrigin))) return 0;
  const LONG dx = fromOrigin.x - toOrigin.x, dy = fromOrigin.y - toOrigin.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND SetParent(HWND child, HWND newParent) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, child);
  if (!w) return nullptr;
  if (newParent && !FindLocked(t, newParent)) return nullptr;
  // A window cannot become its own ancestor.
  for (HWND up = newParent; up;) {
    if (up == child) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto it = t.windows.find(up);
    up = it == t.windows.end() ? nullptr : it->second.parent;
  }
  return std::exchange(w->parent, newParent);
}

HWND GetParent(HWND hwnd) {
  Table& t = T();
  std::lock_guard<std::mutex> hold(t.lock);
  Window* w = FindLocked(t, hwnd);
  return w ? w->parent : nullptr;
}
