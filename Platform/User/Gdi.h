// The gdi32 subset of the emulated machine: device contexts on the headless windows and on
// memory bitmaps, monochrome bitmaps from a module's resources, text and background colours
// and BitBlt with its raster operations. A window's pixels are kept from its first device
// context on, so a test reads what was painted with GetPixel.
#pragma once

#include <cstddef>
#include <string>

#include "User/Dialogs.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

struct HDC__;
struct HBITMAP__;
typedef HDC__* HDC;
typedef HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;
typedef DWORD COLORREF;

#define RGB(r, g, b)                                                                             \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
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

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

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

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A memory context holding a 1 x 1 monochrome bitmap until another is selected.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// Named resources are found whatever the case of the name, as on the target.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// A bitmap still selected into a context is not deleted.
BOOL DeleteObject(HGDIOBJ object);
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
// From a monochrome source to a colour target, black pixels take the target's text colour and
// white ones its background colour. Pixels outside either surface are left out.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
#define LoadBitmap LoadBitmapA
#define GetObject GetObjectA

namespace UserGdi {

// Bitmaps of a module linked into the program (see UserResources::AddLinkedModule).
void AddLinkedBitmaps(HINSTANCE instance, const BitmapTable* bitmaps);
// Device contexts and bitmaps alive, for leak checks; window surfaces are not counted.
size_t LiveObjects();
// What a window's surface shows before anything is painted on it.
inline constexpr COLORREF kWindowColor = 0x00C0C0C0;

}  // namespace UserGdi
