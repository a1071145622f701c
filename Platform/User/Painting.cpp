// Invalidation and painting of headless windows into their device contexts.
#include <cstring>

#include "User/Gdi.h"
#include "User/WinBase.h"
#include "User/WindowTable.h"

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // The whole screen is never repainted here: nothing is drawn outside the windows.
  if (!hwnd) return TRUE;
  return UserWindows::AddInvalid(hwnd, rect, erase != FALSE) ? TRUE : FALSE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  RECT ignored;
  bool erase = false;
  // The area to paint is kept as one rectangle, so any validation clears all of it.
  return UserWindows::TakeInvalid(hwnd, &ignored, &erase) ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  if (UserWindows::NeedsPaint(hwnd)) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  std::memset(paint, 0, sizeof(*paint));
  RECT area;
  bool erase = false;
  if (!UserWindows::TakeInvalid(hwnd, &area, &erase)) return nullptr;
  paint->hdc = UserGdi::HandOutDc(hwnd);
  paint->rcPaint = area;
  // fErase tells the painter that the background still needs erasing.
  paint->fErase = erase && !SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0);
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  if (paint->hdc) UserGdi::TakeBackDc(hwnd, paint->hdc);
  return IsWindow(hwnd) ? TRUE : FALSE;
}

HDC GetDC(HWND hwnd) { return UserGdi::HandOutDc(hwnd); }

int ReleaseDC(HWND hwnd, HDC hdc) { return UserGdi::TakeBackDc(hwnd, hdc) ? 1 : 0; }

HWND WindowFromDC(HDC hdc) { return UserGdi::WindowOfDc(hdc); }
