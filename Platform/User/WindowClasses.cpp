// Window classes, the system's cursors and icons, and the default window procedure.
#include <strings.h>

#include <map>
#include <mutex>
#include <string>

#include "User/Gdi.h"
#include "User/WinBase.h"
#include "User/WindowTable.h"

namespace {

// One mutex guards the map. Keys are lower-cased by Lower before every insert, lookup and erase,
// so "Button" and "BUTTON" are the same class.
struct ClassTable {
  std::mutex lock;
  std::map<std::string, WNDCLASSA> classes;  // by lower-case name; lpszClassName points to the key
};

ClassTable& C() {
  // Never deleted, so the table stays usable while static objects are being destroyed at exit.
  static auto* t = new ClassTable;
  return *t;
}

std::string Lower(const char* name) {
  std::string s = name;
  // The cast to unsigned char matters: tolower is undefined for negative values, which plain char
  // can give for bytes above 0x7F.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Class names given as atoms are not kept here: every class of the system is named.
bool IsNamed(LPCSTR name) { return name && reinterpret_cast<ULONG_PTR>(name) > 0xFFFF; }

constexpr ULONG_PTR kArrowCursor = 0x00070010;
constexpr ULONG_PTR kApplicationIcon = 0x00070020;

}  // namespace

namespace UserWindows {

bool FindClass(LPCSTR className, WNDCLASSA* windowClass) {
  if (!IsNamed(className)) return false;
  ClassTable& t = C();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.classes.find(Lower(className));
  // On a miss the output is left untouched and no error is set; GetClassInfoA sets its own. On a
  // hit the caller gets a copy, but its lpszClassName still points to the key and is good only
  // while the class stays registered.
  if (it == t.classes.end()) return false;
  *windowClass = it->second;
  return true;
}

}  // namespace UserWindows

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !IsNamed(windowClass->lpszClassName) || !windowClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassTable& t = C();
  std::lock_guard<std::mutex> hold(t.lock);
  // emplace leaves an existing entry as it was, so a duplicate name fails without changing the
  // first registration.
  auto [it, inserted] = t.classes.emplace(Lower(windowClass->lpszClassName), *windowClass);
  if (!inserted) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The copied struct still holds the caller's name pointer, which may not outlive this call. Map
  // nodes do not move, so the key's characters stay put until the class is erased.
  it->second.lpszClassName = it->first.c_str();
  it->second.lpszMenuName = nullptr;
  return static_cast<ATOM>(0xC000 + t.classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  ClassTable& t = C();
  std::lock_guard<std::mutex> hold(t.lock);
  // IsNamed must come first, because Lower reads the pointer as a string and an atom or null is
  // not one.
  if (!IsNamed(className) || !t.classes.erase(Lower(className))) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA windowClass) {
  // FindClass takes the table lock itself, so it must not be held here.
  if (!windowClass || !UserWindows::FindClass(className, windowClass)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) {
  return name == IDC_ARROW ? reinterpret_cast<HCURSOR>(kArrowCursor) : nullptr;
}

HICON LoadIconA(HINSTANCE, LPCSTR name) {
  return name == IDI_APPLICATION ? reinterpret_cast<HICON>(kApplicationIcon) : nullptr;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

// Text messages go to functions that work on the window table directly and send no message back,
// so they cannot recurse into this procedure.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: return SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lParam));
    case WM_GETTEXT: return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return GetWindowTextLengthA(hwnd);
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    // Nothing is drawn, but the BeginPaint and EndPaint pair is still needed: it validates the
    // area, without which WM_PAINT would keep coming.
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(hwnd, &paint);
      EndPaint(hwnd, &paint);
      return 0;
    }
    // wParam carries the device context. Returning 0 tells the sender that the background was not
    // erased, 1 that it was.
    case WM_ERASEBKGND: {
      HBRUSH brush = UserWindows::ClassBrush(hwnd);
      RECT client;
      if (!brush || !GetClientRect(hwnd, &client)) return 0;
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    default: return 0;
  }
}
