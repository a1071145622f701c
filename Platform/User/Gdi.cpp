#include "User/Gdi.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "User/WinBase.h"

namespace {

struct Dc {
  HWND window = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF background = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  std::vector<UserGdi::DrawCall> calls;
};

struct Brush {
  COLORREF color;
  bool stock;
  bool hollow;
};

struct GdiTable {
  std::mutex lock;
  std::map<HDC, Dc> dcs;  // a window's stays after the window, so that what it drew can be read
  std::map<HWND, HDC> byWindow;
  std::map<HGDIOBJ, Brush> brushes;
  uintptr_t next = 0x00810010;  // device contexts and brushes are never reused
};

constexpr uintptr_t kStockBase = 0x00800010;
constexpr COLORREF kStockColors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                     RGB(0, 0, 0)};

HGDIOBJ StockHandle(int object) { return reinterpret_cast<HGDIOBJ>(kStockBase + 4 * static_cast<uintptr_t>(object)); }

GdiTable& G() {
  static auto* t = [] {
    auto* table = new GdiTable;
    for (int i = WHITE_BRUSH; i <= BLACK_BRUSH; ++i) table->brushes[StockHandle(i)] = Brush{kStockColors[i], true, false};
    table->brushes[StockHandle(NULL_BRUSH)] = Brush{0, true, true};
    return table;
  }();
  return *t;
}

// The state of a device context; under the lock. NULL with ERROR_INVALID_HANDLE.
Dc* FindLocked(GdiTable& t, HDC hdc) {
  auto it = t.dcs.find(hdc);
  if (it != t.dcs.end()) return &it->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HDC NewDcLocked(GdiTable& t, HWND window) {
  auto hdc = reinterpret_cast<HDC>(t.next);
  t.next += 4;
  Dc dc;
  dc.window = window;
  dc.brush = StockHandle(WHITE_BRUSH);
  dc.font = StockHandle(SYSTEM_FONT);
  t.dcs.emplace(hdc, std::move(dc));
  return hdc;
}

}  // namespace

namespace UserGdi {

std::vector<DrawCall> Calls(HDC hdc) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  return dc ? dc->calls : std::vector<DrawCall>{};
}

void ClearCalls(HDC hdc) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  if (Dc* dc = FindLocked(t, hdc)) dc->calls.clear();
}

HDC DcOfWindow(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byWindow.find(hwnd);
  if (it != t.byWindow.end()) return it->second;
  HDC hdc = NewDcLocked(t, hwnd);
  t.byWindow[hwnd] = hdc;
  return hdc;
}

HWND WindowOfDc(HDC hdc) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  return dc ? dc->window : nullptr;
}

}  // namespace UserGdi

HGDIOBJ GetStockObject(int object) {
  if ((object >= WHITE_BRUSH && object <= NULL_BRUSH) || object == SYSTEM_FONT || object == DEFAULT_GUI_FONT)
    return StockHandle(object);
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  auto brush = reinterpret_cast<HGDIOBJ>(t.next);
  t.next += 4;
  t.brushes[brush] = Brush{color & 0x00FFFFFFu, false, false};
  return reinterpret_cast<HBRUSH>(brush);
}

BOOL DeleteObject(HGDIOBJ object) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.brushes.find(object);
  if (it == t.brushes.end()) return reinterpret_cast<uintptr_t>(object) >= kStockBase &&
                                    reinterpret_cast<uintptr_t>(object) < kStockBase + 4 * 32;
  if (!it->second.stock) t.brushes.erase(it);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  if (!dc || !object) return nullptr;
  HGDIOBJ& slot = t.brushes.count(object) ? dc->brush : dc->font;
  HGDIOBJ previous = slot;
  slot = object;
  return previous;
}

namespace {

// Sets one field of a context's state and answers what it was, or `failed` for a bad context.
template <typename Field>
Field Swap(HDC hdc, Field Dc::*field, Field value, Field failed) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  return dc ? std::exchange(dc->*field, value) : failed;
}

template <typename Field>
Field Read(HDC hdc, Field Dc::*field, Field failed) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  return dc ? dc->*field : failed;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) { return Swap(hdc, &Dc::text, color, CLR_INVALID); }

COLORREF GetTextColor(HDC hdc) { return Read(hdc, &Dc::text, CLR_INVALID); }

COLORREF SetBkColor(HDC hdc, COLORREF color) { return Swap(hdc, &Dc::background, color, CLR_INVALID); }

int SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Swap(hdc, &Dc::bkMode, mode, 0);
}

int GetBkMode(HDC hdc) { return Read(hdc, &Dc::bkMode, 0); }

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!FindLocked(t, hdc) || !metrics) return FALSE;
  std::memset(metrics, 0, sizeof(*metrics));
  metrics->tmHeight = UserGdi::kLineHeight;
  metrics->tmAscent = 13;
  metrics->tmDescent = 3;
  metrics->tmAveCharWidth = UserGdi::kCharWidth;
  metrics->tmMaxCharWidth = UserGdi::kCharWidth;
  metrics->tmWeight = 400;
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFF;
  metrics->tmDefaultChar = '?';
  metrics->tmBreakChar = ' ';
  return TRUE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  if (!dc || (!text && length > 0) || length < 0) return FALSE;
  UserGdi::DrawCall call{UserGdi::DrawCall::Kind::Text, {}, POINT{x, y}, std::string(text ? text : "", length),
                         dc->text, dc->bkMode};
  dc->calls.push_back(std::move(call));
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  GdiTable& t = G();
  std::lock_guard<std::mutex> hold(t.lock);
  Dc* dc = FindLocked(t, hdc);
  auto b = t.brushes.find(reinterpret_cast<HGDIOBJ>(brush));
  if (!dc || !rect || b == t.brushes.end()) return 0;
  if (b->second.hollow) return 1;
  UserGdi::DrawCall call{UserGdi::DrawCall::Kind::Fill, *rect, {}, {}, b->second.color, dc->bkMode};
  dc->calls.push_back(std::move(call));
  return 1;
}
