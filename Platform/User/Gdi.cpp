#include "User/Gdi.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "User/WinBase.h"

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

namespace {

constexpr COLORREF kBlack = 0x000000, kWhite = 0xFFFFFF, kColorBits = 0xFFFFFF;

// Pixels as COLORREFs, row by row from the top; a monochrome surface holds only black and white.
struct Surface {
  LONG width = 0, height = 0;
  bool mono = true;
  std::vector<COLORREF> pixels;

  bool Holds(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  COLORREF& At(LONG x, LONG y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Bitmap {
  Surface surface;
  int selections = 0;  // memory contexts it is selected into
  bool stock = false;
};

struct Dc {
  HWND window = nullptr;  // a window's context; else a memory one
  HBITMAP bitmap = nullptr;
  COLORREF background = kWhite, text = kBlack;
};

struct State {
  std::mutex lock;
  uintptr_t next = 0x4C000010;  // GDI handles are never reused
  std::map<HDC, Dc> dcs;
  std::map<HBITMAP, Bitmap> bitmaps;
  std::map<HWND, Surface> windows;
  std::map<HINSTANCE, const BitmapTable*> linked;
  HBITMAP stockBitmap = nullptr;
};

State& S() {
  static auto* s = [] {
    auto* state = new State;
    Bitmap stock;
    stock.surface = {1, 1, true, {kWhite}};
    stock.stock = true;
    state->stockBitmap = reinterpret_cast<HBITMAP>(state->next);
    state->next += 4;
    state->bitmaps[state->stockBitmap] = stock;
    return state;
  }();
  return *s;
}

template <class Handle>
Handle NewHandle() {
  const uintptr_t h = S().next;
  S().next += 4;
  return reinterpret_cast<Handle>(h);
}

// Under the lock.
Dc* FindDc(HDC dc) {
  auto it = S().dcs.find(dc);
  return it == S().dcs.end() ? nullptr : &it->second;
}

Bitmap* FindBitmap(HGDIOBJ object) {
  auto it = S().bitmaps.find(static_cast<HBITMAP>(object));
  return it == S().bitmaps.end() ? nullptr : &it->second;
}

// The surface a context draws on; under the lock.
Surface* SurfaceOf(const Dc& dc) {
  if (dc.window) {
    auto it = S().windows.find(dc.window);
    return it == S().windows.end() ? nullptr : &it->second;
  }
  Bitmap* b = FindBitmap(dc.bitmap);
  return b ? &b->surface : nullptr;
}

// A window's surface is made with its first context, at its client size; those of windows
// gone since are let go then.
void EnsureWindowSurface(HWND hwnd) {
  if (S().windows.count(hwnd)) return;
  for (auto it = S().windows.begin(); it != S().windows.end();)
    it = IsWindow(it->first) ? std::next(it) : S().windows.erase(it);
  RECT client{};
  GetClientRect(hwnd, &client);
  Surface s;
  s.width = client.right;
  s.height = client.bottom;
  s.mono = false;
  s.pixels.assign(static_cast<size_t>(s.width) * s.height, UserGdi::kWindowColor);
  S().windows[hwnd] = std::move(s);
}

const BitmapTable* BitmapsOf(HINSTANCE instance) {
  {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().linked.find(instance);
    if (it != S().linked.end()) return it->second;
  }
  char file[8];
  if (!instance || !GetModuleFileNameA(instance, file, sizeof file)) return nullptr;
  auto bitmaps = reinterpret_cast<MODULE_BITMAPS_ROUTINE>(dlsym(instance, LUMO_MODULE_BITMAPS_ENTRY));
  return bitmaps ? bitmaps() : nullptr;
}

COLORREF Raster(COLORREF target, COLORREF source, DWORD rop) {
  switch (rop) {
    case SRCCOPY:
      return source;
    case SRCPAINT:
      return target | source;
    default:
      return target & source;  // SRCAND
  }
}

}  // namespace

HDC GetDC(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  EnsureWindowSurface(hwnd);
  const HDC dc = NewHandle<HDC>();
  S().dcs[dc].window = hwnd;
  return dc;
}

int ReleaseDC(HWND hwnd, HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  if (!d || !d->window || d->window != hwnd) return 0;
  S().dcs.erase(dc);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  *paint = PAINTSTRUCT{};
  paint->hdc = GetDC(hwnd);
  if (paint->hdc) GetClientRect(hwnd, &paint->rcPaint);
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint && paint->hdc) ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}

HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (dc && !FindDc(dc)) return nullptr;
  const HDC memory = NewHandle<HDC>();
  S().dcs[memory].bitmap = S().stockBitmap;
  return memory;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  if (!d || d->window) return FALSE;
  if (Bitmap* b = FindBitmap(d->bitmap)) --b->selections;
  S().dcs.erase(dc);
  return TRUE;
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
  const BitmapTable* table = BitmapsOf(instance);
  // Only named bitmaps: every bitmap of the system is named.
  if (!table || !name || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const BitmapResource* found = nullptr;
  for (size_t i = 0; i < table->Count && !found; ++i)
    if (strcasecmp(table->Entries[i].Name, name) == 0) found = &table->Entries[i];
  if (!found) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  Bitmap b;
  b.surface.width = found->Width;
  b.surface.height = found->Height;
  for (LONG y = 0; y < found->Height; ++y) {
    const size_t drawn = std::strlen(found->Rows[y]);  // a short row ends in white
    for (LONG x = 0; x < found->Width; ++x)
      b.surface.pixels.push_back(static_cast<size_t>(x) < drawn && found->Rows[y][x] == '#' ? kBlack : kWhite);
  }
  std::lock_guard<std::mutex> hold(S().lock);
  const HBITMAP bitmap = NewHandle<HBITMAP>();
  S().bitmaps[bitmap] = std::move(b);
  return bitmap;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  Bitmap* b = FindBitmap(object);
  // Only memory contexts take bitmaps, and a bitmap goes into one context at a time.
  if (!d || d->window || !b || (b->selections > 0 && !b->stock && d->bitmap != object)) return nullptr;
  const HBITMAP previous = d->bitmap;
  if (Bitmap* old = FindBitmap(previous)) --old->selections;
  ++b->selections;
  d->bitmap = static_cast<HBITMAP>(object);
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* b = FindBitmap(object);
  if (!b || b->stock || b->selections > 0) return FALSE;
  S().bitmaps.erase(static_cast<HBITMAP>(object));
  return TRUE;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* b = FindBitmap(object);
  if (!b) return 0;
  if (!buffer) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP info{};
  info.bmWidth = b->surface.width;
  info.bmHeight = b->surface.height;
  info.bmWidthBytes = (b->surface.width + 15) / 16 * 2;
  info.bmPlanes = 1;
  info.bmBitsPixel = 1;
  *static_cast<BITMAP*>(buffer) = info;
  return sizeof(BITMAP);
}

namespace {

COLORREF SwapColor(HDC dc, COLORREF Dc::*which, COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  const COLORREF previous = d->*which;
  d->*which = color & kColorBits;
  return previous;
}

}  // namespace

COLORREF SetBkColor(HDC dc, COLORREF color) { return SwapColor(dc, &Dc::background, color); }

COLORREF SetTextColor(HDC dc, COLORREF color) { return SwapColor(dc, &Dc::text, color); }

BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* td = FindDc(target);
  Dc* sd = FindDc(source);
  Surface* to = td ? SurfaceOf(*td) : nullptr;
  Surface* from = sd ? SurfaceOf(*sd) : nullptr;
  if (!to || !from) return FALSE;
  // Read the whole source first: both may be the same surface.
  std::vector<COLORREF> taken;
  std::vector<bool> inside;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      const bool in = from->Holds(sourceX + col, sourceY + row);
      inside.push_back(in);
      taken.push_back(in ? from->At(sourceX + col, sourceY + row) : kBlack);
    }
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      const size_t i = static_cast<size_t>(row) * width + col;
      if (!inside[i] || !to->Holds(x + col, y + row)) continue;
      COLORREF s = taken[i];
      if (from->mono && !to->mono) s = s == kBlack ? td->text : td->background;
      if (!from->mono && to->mono) s = s == sd->background ? kWhite : kBlack;
      COLORREF& d = to->At(x + col, y + row);
      d = Raster(d, s, rop) & kColorBits;
      if (to->mono) d = d == kBlack ? kBlack : kWhite;
    }
  return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  Surface* s = d ? SurfaceOf(*d) : nullptr;
  return s && s->Holds(x, y) ? s->At(x, y) : CLR_INVALID;
}

namespace UserGdi {

void AddLinkedBitmaps(HINSTANCE instance, const BitmapTable* bitmaps) {
  std::lock_guard<std::mutex> hold(S().lock);
  S().linked[instance] = bitmaps;
}

size_t LiveObjects() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().dcs.size() + S().bitmaps.size() - 1;  // the stock bitmap stays
}

}  // namespace UserGdi
