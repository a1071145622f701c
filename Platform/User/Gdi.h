// The gdi32 subset of the emulated machine: device contexts of the headless windows (one per
// window for its life, from GetDC or BeginPaint in User/WinUser.h), of the screen and of memory
// bitmaps; monochrome bitmaps from a module's resources; stock objects and solid brushes; the
// text metrics of the one system font; colours, background mode, FillRect, TextOut and BitBlt
// with its raster operations.
//
// A context both keeps pixels and records every fill and text made on it: a test reads what was
// painted with GetPixel, and what was asked for with UserGdi::Calls. A window's pixels are kept
// from its first context on; the screen's context keeps none. Text is drawn as its character
// cells: with an opaque background they take the background colour, the glyphs are not drawn.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "User/WinUser.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17

#define TRANSPARENT 1
#define OPAQUE 2
#define CLR_INVALID 0xFFFFFFFFu
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(-1)))

#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
static_assert(sizeof(BITMAP) == 24);

typedef struct tagTEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICA, *LPTEXTMETRICA;
typedef TEXTMETRICA TEXTMETRIC;
static_assert(sizeof(TEXTMETRICA) == 56);

// A monochrome bitmap of a module's resources, drawn row by row from the top: '#' is a black
// pixel (bit 0), any other character a white one (bit 1).
struct BitmapResource {
  const char* Name;
  LONG Width;
  LONG Height;
  const char* const* Rows;
};

struct BitmapTable {
  const BitmapResource* Entries;
  size_t Count;
};

// What a module exports for its bitmaps: extern "C" const BitmapTable* LumoModuleBitmaps();
#define LUMO_MODULE_BITMAPS_ENTRY "LumoModuleBitmaps"
typedef const BitmapTable* (*MODULE_BITMAPS_ROUTINE)();

// A memory context holding a 1 x 1 monochrome bitmap until another is selected.
HDC CreateCompatibleDC(HDC dc);
// Memory contexts only: a window's goes with the window.
BOOL DeleteDC(HDC dc);
// Named resources are found whatever the case of the name, as on the target.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
HGDIOBJ GetStockObject(int object);
HBRUSH CreateSolidBrush(COLORREF color);
// The object selected before: bitmaps into memory contexts (one context at a time), brushes
// and the stock fonts into any.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// A bitmap still selected into a context is not deleted; stock objects are not deleted (TRUE
// all the same).
BOOL DeleteObject(HGDIOBJ object);
// Bitmaps only.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// From a monochrome source to a colour target, black pixels take the target's text colour and
// white ones its background colour. Pixels outside either surface are left out.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
#define LoadBitmap LoadBitmapA
#define GetObject GetObjectA
#define GetTextMetrics GetTextMetricsA
#define TextOut TextOutA

namespace UserGdi {

// Bitmaps of a module linked into the program (see UserResources::AddLinkedModule).
void AddLinkedBitmaps(HINSTANCE instance, const BitmapTable* bitmaps);
// GDI objects alive, for leak checks: memory contexts, bitmaps and brushes that are not stock
// objects, and window contexts handed out and not released.
size_t LiveObjects();
// What a window's surface shows before anything is painted on it.
inline constexpr COLORREF kWindowColor = 0x00C0C0C0;

// The system font's cell: every character is this wide, every line this high.
constexpr LONG kCharWidth = 8;
constexpr LONG kLineHeight = 16;

struct DrawCall {
  enum class Kind { Fill, Text } kind;
  RECT rect;         // Fill: the rectangle
  POINT at;          // Text: where it starts
  std::string text;  // Text
  COLORREF color;    // Fill: the brush's colour; Text: the text colour
  int bkMode;        // Text: the background mode
};

// Everything filled and written on a device context, oldest first. A window's context stays
// readable after the window is gone.
std::vector<DrawCall> Calls(HDC dc);
void ClearCalls(HDC dc);

// What GetDC and ReleaseDC stand on. The window's context (NULL: the screen's), made with the
// first call and its surface fitted to the client area; NULL for a handle that is not a window.
HDC HandOutDc(HWND hwnd);
// False when the context is not that window's.
bool TakeBackDc(HWND hwnd, HDC dc);
HWND WindowOfDc(HDC dc);

}  // namespace UserGdi
