/*
 * Emulates device contexts, bitmaps and brushes in memory, with handles that are keys into the
 * maps of one shared State. A single non-recursive mutex guards that state: entry points take it,
 * and the helpers that look up or create objects expect it to be held already. Drawing goes from a
 * context through SurfaceOf to its pixels, which are its own for a window and the selected
 * bitmap's for a memory context. Fills and texts are also logged on the context, whether or not a
 * pixel changes.
 */
#include "User/Gdi.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "User/WinBase.h"

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

namespace {

// The mask drops the top byte of a COLORREF, so a stored colour can never equal CLR_INVALID, the
// failure answer of the getters.
constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kColorBits = 0x00FFFFFFu;

// Pixels as COLORREFs, row by row from the top; a monochrome surface holds only black and white.
struct Surface {
  LONG width = 0, height = 0;
  bool mono = true;
  std::vector<COLORREF> pixels;

  bool Holds(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Does no bounds check, so callers clip or ask Holds first. With a width of 10, pixel (3, 2) is
  // element 23.
  COLORREF& At(LONG x, LONG y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Bitmap {
  Surface surface;
  int selections = 0;  // memory contexts it is selected into
  bool stock = false;
};

struct Brush {
  COLORREF color;
  bool stock;
  // FillRect succeeds with such a brush but paints and records nothing.
  bool hollow;
};

enum class DcKind { Window, Screen, Memory };

struct Dc {
  DcKind kind = DcKind::Memory;
  HWND window = nullptr;
  Surface own;               // a window's pixels; the screen keeps none
  HBITMAP bitmap = nullptr;  // a memory context's
  int handedOut = 0;         // a window's or the screen's: GetDC calls not yet released
  COLORREF text = kBlack, background = kWhite;
  int bkMode = OPAQUE;
  // Brush and font are kept only so that SelectObject can return the previous one; FillRect paints
  // with the brush it is passed.
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  std::vector<UserGdi::DrawCall> calls;
};

// Stock handles are computed, not allocated: object 17 is 0x00800010 + 4 * 17 = 0x00800054.
// Allocation starts past the 32 reserved slots, at 0x00800090, so the two ranges cannot meet.
constexpr uintptr_t kStockBase = 0x00800010;
constexpr int kStockCount = 32;
// Indexed by the stock brush numbers 0 to 4, so the order must follow WHITE_BRUSH to BLACK_BRUSH.
constexpr COLORREF kStockColors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                     RGB(0, 0, 0)};

HGDIOBJ StockHandle(int object) { return reinterpret_cast<HGDIOBJ>(kStockBase + 4 * static_cast<uintptr_t>(object)); }

bool IsStockFont(HGDIOBJ object) {
  return object == StockHandle(SYSTEM_FONT) || object == StockHandle(DEFAULT_GUI_FONT);
}

struct State {
  std::mutex lock;
  uintptr_t next = kStockBase + 4 * kStockCount;  // GDI handles are never reused
  std::map<HDC, Dc> dcs;  // a window's stays after the window, so that what it drew can be read
  // The null window is the key of the screen's context.
  std::map<HWND, HDC> byWindow;
  std::map<HBITMAP, Bitmap> bitmaps;
  std::map<HGDIOBJ, Brush> brushes;
  std::map<HINSTANCE, const BitmapTable*> linked;
  HBITMAP stockBitmap = nullptr;
};

template <class Handle>
Handle NewHandleLocked(State& s) {
  const uintptr_t h = s.next;
  s.next += 4;
  return reinterpret_cast<Handle>(h);
}

// Built on the first call, which the language makes safe across threads, and never destroyed, so
// it outlives static objects that may still use it. The initialiser works on `state` directly,
// because calling S() from inside it would re-enter the unfinished initialisation.
State& S() {
  static auto* s = [] {
    auto* state = new State;
    for (int i = WHITE_BRUSH; i <= BLACK_BRUSH; ++i) state->brushes[StockHandle(i)] = Brush{kStockColors[i], true, false};
    state->brushes[StockHandle(NULL_BRUSH)] = Brush{0, true, true};
    Bitmap stock;
    stock.surface = {1, 1, true, {kWhite}};
    stock.stock = true;
    state->stockBitmap = NewHandleLocked<HBITMAP>(*state);
    state->bitmaps[state->stockBitmap] = stock;
    return state;
  }();
  return *s;
}

// The state of a device context; under the lock. NULL with ERROR_INVALID_HANDLE.
Dc* FindDc(HDC dc) {
  auto it = S().dcs.find(dc);
  if (it != S().dcs.end()) return &it->second;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// Leaves the last error alone, unlike FindDc, because callers go on to try the handle as another
// kind of object.
Bitmap* FindBitmap(HGDIOBJ object) {
  auto it = S().bitmaps.find(static_cast<HBITMAP>(object));
  return it == S().bitmaps.end() ? nullptr : &it->second;
}

// Needs the lock. A memory context starts on the shared stock bitmap and counts as one of its
// selections, which keeps the count balanced when another bitmap replaces it or the context is
// deleted.
HDC NewDcLocked(DcKind kind, HWND window) {
  const HDC dc = NewHandleLocked<HDC>(S());
  Dc d;
  d.kind = kind;
  d.window = window;
  d.brush = StockHandle(WHITE_BRUSH);
  d.font = StockHandle(SYSTEM_FONT);
  d.own.mono = false;
  if (kind == DcKind::Memory) {
    d.bitmap = S().stockBitmap;
    ++FindBitmap(d.bitmap)->selections;
  }
  S().dcs.emplace(dc, std::move(d));
  return dc;
}

// A window's pixels follow its client size; what still fits stays. Under the lock.
void FitSurface(Surface& s, LONG width, LONG height) {
  if (s.width == width && s.height == height) return;
  // New area gets the window colour. Going from 10 x 10 to 20 x 5 keeps the top left 10 x 5
  // pixels, and the lower five rows are lost for good.
  Surface fitted{width, height, false,
                 std::vector<COLORREF>(static_cast<size_t>(width) * height, UserGdi::kWindowColor)};
  for (LONG y = 0; y < std::min(height, s.height); ++y)
    for (LONG x = 0; x < std::min(width, s.width); ++x) fitted.At(x, y) = s.At(x, y);
  s = std::move(fitted);
}

// The surface a context draws on, or NULL; under the lock.
Surface* SurfaceOf(Dc& dc) {
  // The screen's own surface stays 0 x 0, so everything drawn there is clipped away and needs no
  // special case.
  if (dc.kind != DcKind::Memory) return &dc.own;
  Bitmap* b = FindBitmap(dc.bitmap);
  return b ? &b->surface : nullptr;
}

// A colour as a monochrome surface keeps it: `white` becomes white, any other colour black.
COLORREF ToMono(COLORREF color, COLORREF white) { return color == white ? kWhite : kBlack; }

// Paints the part of `rect` that lies on the surface.
void PaintRect(Surface& s, const RECT& rect, COLORREF color) {
  // On a monochrome surface only exact white stays white; a light grey turns black.
  const COLORREF c = s.mono ? ToMono(color & kColorBits, kWhite) : color & kColorBits;
  // Right and bottom are exclusive: a rectangle from -5 to 3 paints columns 0 to 2, and an
  // inverted one paints nothing.
  for (LONG y = std::max(rect.top, LONG{0}); y < std::min(rect.bottom, s.height); ++y)
    for (LONG x = std::max(rect.left, LONG{0}); x < std::min(rect.right, s.width); ++x) s.At(x, y) = c;
}

const BitmapTable* BitmapsOf(HINSTANCE instance) {
  {
    // The lock covers only this lookup, so the module's own routine further down runs without it.
    // A table registered through AddLinkedBitmaps wins over an exported one.
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().linked.find(instance);
    if (it != S().linked.end()) return it->second;
  }
  char file[8];
  // The name itself is not used; the call only tests the handle, so that one it refuses never
  // reaches dlsym.
  if (!instance || !GetModuleFileNameA(instance, file, sizeof file)) return nullptr;
  auto bitmaps = reinterpret_cast<MODULE_BITMAPS_ROUTINE>(dlsym(instance, LUMO_MODULE_BITMAPS_ENTRY));
  return bitmaps ? bitmaps() : nullptr;
}

// Works bit by bit. With SRCAND a white source pixel leaves the target as it is and a black one
// clears it; with SRCPAINT it is black that leaves the target and white that sets it. BitBlt
// admits just these three codes, which lets the default stand for SRCAND.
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

// Sets one field of a context's state and answers what it was, or `failed` for a bad context.
template <typename Field>
Field Swap(HDC dc, Field Dc::*field, Field value, Field failed) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  return d ? std::exchange(d->*field, value) : failed;
}

// Returns a copy made under the lock, so a list of calls fetched this way does not change with
// later drawing.
template <typename Field>
Field Read(HDC dc, Field Dc::*field, Field failed) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  return d ? d->*field : failed;
}

}  // namespace

namespace UserGdi {

void AddLinkedBitmaps(HINSTANCE instance, const BitmapTable* bitmaps) {
  std::lock_guard<std::mutex> hold(S().lock);
  // Only the pointer is kept, so the table must outlive its use here. Registering an instance
  // again replaces its table.
  S().linked[instance] = bitmaps;
}

size_t LiveObjects() {
  std::lock_guard<std::mutex> hold(S().lock);
  size_t live = 0;
  // A window or screen context counts once per outstanding GetDC: handed out twice and released
  // once, it still adds 1.
  for (const auto& [h, d] : S().dcs) live += d.kind == DcKind::Memory ? 1 : static_cast<size_t>(d.handedOut);
  for (const auto& [h, b] : S().bitmaps) live += b.stock ? 0 : 1;
  for (const auto& [h, b] : S().brushes) live += b.stock ? 0 : 1;
  return live;
}

std::vector<DrawCall> Calls(HDC dc) { return Read(dc, &Dc::calls, std::vector<DrawCall>{}); }

void ClearCalls(HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (Dc* d = FindDc(dc)) d->calls.clear();
}

HDC HandOutDc(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RECT client{};
  if (hwnd) GetClientRect(hwnd, &client);  // outside the lock: the window table has its own
  std::lock_guard<std::mutex> hold(S().lock);
  // The reference stays good across NewDcLocked, which inserts into `dcs` and not into this map.
  HDC& dc = S().byWindow[hwnd];
  if (!dc) dc = NewDcLocked(hwnd ? DcKind::Window : DcKind::Screen, hwnd);
  Dc& d = S().dcs[dc];
  // The surface is fitted only here, so a resized window gets its new pixel area the next time its
  // context is handed out.
  if (hwnd) FitSurface(d.own, client.right, client.bottom);
  ++d.handedOut;
  return dc;
}

bool TakeBackDc(HWND hwnd, HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  // Memory contexts also have a null window, so without the test of the kind they would pass for
  // the screen's context.
  if (!d || d->kind == DcKind::Memory || d->window != hwnd) return false;
  // The count stops at zero, so a surplus release still succeeds. The context itself stays in the
  // map with its pixels and calls.
  if (d->handedOut > 0) --d->handedOut;
  return true;
}

// Null for the screen, for a memory context and for an unknown handle alike; only the last sets an
// error.
HWND WindowOfDc(HDC dc) { return Read(dc, &Dc::window, static_cast<HWND>(nullptr)); }

}  // namespace UserGdi

HDC CreateCompatibleDC(HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  // The given context is only checked for existence; nothing is taken over from it, and null is
  // accepted.
  if (dc && !FindDc(dc)) return nullptr;
  return NewDcLocked(DcKind::Memory, nullptr);
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  if (!d || d->kind != DcKind::Memory) return FALSE;
  // Gives up the selection, without which DeleteObject would refuse the bitmap forever.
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
  // Each load makes a separate bitmap with its own handle. The pixels are built before the lock is
  // taken, as nobody else can see them yet.
  Bitmap b;
  b.surface.width = found->Width;
  b.surface.height = found->Height;
  // Pixels are appended in the row order that Surface::At expects. At width 4 the row "#.#"
  // becomes black, white, black, white, and characters beyond the width are ignored.
  for (LONG y = 0; y < found->Height; ++y) {
    const size_t drawn = std::strlen(found->Rows[y]);  // a short row ends in white
    for (LONG x = 0; x < found->Width; ++x)
      b.surface.pixels.push_back(static_cast<size_t>(x) < drawn && found->Rows[y][x] == '#' ? kBlack : kWhite);
  }
  std::lock_guard<std::mutex> hold(S().lock);
  const HBITMAP bitmap = NewHandleLocked<HBITMAP>(S());
  S().bitmaps[bitmap] = std::move(b);
  return bitmap;
}

// Needs no lock, since stock handles are plain arithmetic.
HGDIOBJ GetStockObject(int object) {
  if ((object >= WHITE_BRUSH && object <= NULL_BRUSH) || object == SYSTEM_FONT || object == DEFAULT_GUI_FONT)
    return StockHandle(object);
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::mutex> hold(S().lock);
  const HGDIOBJ brush = NewHandleLocked<HGDIOBJ>(S());
  S().brushes[brush] = Brush{color & kColorBits, false, false};
  return static_cast<HBRUSH>(brush);
}

namespace {

// Only memory contexts take bitmaps, and a bitmap goes into one context at a time. Under the lock.
HGDIOBJ SelectBitmap(Dc& d, Bitmap& b, HGDIOBJ object) {
  // A bitmap held by one context is refused to a second until the first selects something else.
  // The stock bitmap may sit in many contexts at once, and selecting the bitmap a context already
  // holds is allowed.
  if (d.kind != DcKind::Memory || (b.selections > 0 && !b.stock && d.bitmap != object)) return nullptr;
  const HBITMAP previous = d.bitmap;
  // The old selection is released before the new one is counted, so selecting the same bitmap
  // again leaves its count unchanged.
  if (Bitmap* old = FindBitmap(previous)) --old->selections;
  ++b.selections;
  d.bitmap = static_cast<HBITMAP>(object);
  return previous;
}

}  // namespace

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  if (!d || !object) return nullptr;
  // The table that knows the handle decides which slot of the context changes. Handles are unique
  // across the tables, so at most one of these matches.
  if (Bitmap* b = FindBitmap(object)) return SelectBitmap(*d, *b, object);
  if (S().brushes.count(object)) return std::exchange(d->brush, object);
  if (IsStockFont(object)) return std::exchange(d->font, object);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (Bitmap* b = FindBitmap(object)) {
    // The caller has to select another bitmap, or delete the context, before this one can go.
    if (b->stock || b->selections > 0) return FALSE;
    S().bitmaps.erase(static_cast<HBITMAP>(object));
    return TRUE;
  }
  auto brush = S().brushes.find(object);
  if (brush != S().brushes.end()) {
    if (!brush->second.stock) S().brushes.erase(brush);
    return TRUE;
  }
  // What remains may be a stock object without a table entry, such as a font: any handle in the
  // reserved range reports success and nothing is deleted.
  const auto h = reinterpret_cast<uintptr_t>(object);
  return h >= kStockBase && h < kStockBase + 4 * kStockCount;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard<std::mutex> hold(S().lock);
  Bitmap* b = FindBitmap(object);
  if (!b) return 0;
  // A null buffer asks for the size needed.
  if (!buffer) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP info{};
  info.bmWidth = b->surface.width;
  info.bmHeight = b->surface.height;
  // Rows are rounded up to whole 16-bit words: a width of 16 takes 2 bytes, a width of 17 takes 4.
  info.bmWidthBytes = (b->surface.width + 15) / 16 * 2;
  info.bmPlanes = 1;
  info.bmBitsPixel = 1;
  *static_cast<BITMAP*>(buffer) = info;
  return sizeof(BITMAP);
}

COLORREF SetTextColor(HDC dc, COLORREF color) { return Swap(dc, &Dc::text, color & kColorBits, CLR_INVALID); }

COLORREF GetTextColor(HDC dc) { return Read(dc, &Dc::text, CLR_INVALID); }

COLORREF SetBkColor(HDC dc, COLORREF color) { return Swap(dc, &Dc::background, color & kColorBits, CLR_INVALID); }

int SetBkMode(HDC dc, int mode) {
  // Refused modes answer 0, which is neither of the two valid modes and so cannot be mistaken for
  // a previous one.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Swap(dc, &Dc::bkMode, mode, 0);
}

int GetBkMode(HDC dc) { return Read(dc, &Dc::bkMode, 0); }

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (!FindDc(dc) || !metrics) return FALSE;
  std::memset(metrics, 0, sizeof(*metrics));
  metrics->tmHeight = UserGdi::kLineHeight;
  // Ascent and descent must add up to kLineHeight: 13 + 3 = 16.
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

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  // Null text is accepted only with length 0. The length governs how much is read, so the text
  // needs no terminator.
  if (!d || (!text && length > 0) || length < 0) return FALSE;
  d->calls.push_back({UserGdi::DrawCall::Kind::Text, {}, POINT{x, y}, std::string(text ? text : "", length), d->text,
                      d->bkMode});
  Surface* s = SurfaceOf(*d);
  // Three characters at x = 10 cover columns 10 to 33 and 16 rows. In transparent mode the call is
  // recorded but no pixel changes.
  if (s && d->bkMode == OPAQUE)
    PaintRect(*s, RECT{x, y, x + length * UserGdi::kCharWidth, y + UserGdi::kLineHeight}, d->background);
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  std::lock_guard<std::mutex> hold(S().lock);
  Dc* d = FindDc(dc);
  auto b = S().brushes.find(static_cast<HGDIOBJ>(brush));
  if (!d || !rect || b == S().brushes.end()) return 0;
  if (b->second.hollow) return 1;
  // The record holds the rectangle before clipping and the brush's own colour, even where a
  // monochrome surface will show black or white instead.
  d->calls.push_back({UserGdi::DrawCall::Kind::Fill, *rect, {}, {}, b->second.color, d->bkMode});
  if (Surface* s = SurfaceOf(*d)) PaintRect(*s, *rect, b->second.color);
  return 1;
}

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
  // Marks which source pixels exist, so those outside the source leave the target untouched
  // instead of being drawn as the black placeholder. A zero or negative size yields no pixels, and
  // the call still succeeds.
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
      // Colours are converted before the raster operation, so it combines values of the target's
      // own format. From monochrome to colour the target context's text and background colours are
      // used; the other way, the source context's background colour becomes white and the rest
      // black.
      if (from->mono && !to->mono) s = s == kBlack ? td->text : td->background;
      if (!from->mono && to->mono) s = ToMono(s, sd->background);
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
  // The screen answers CLR_INVALID everywhere, as its surface holds no pixels.
  return s && s->Holds(x, y) ? s->At(x, y) : CLR_INVALID;
}
