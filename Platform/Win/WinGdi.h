// GDI bitmap format block as the target lays it out (the video stream format of AVI files).
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

// GDI handles are opaque and distinct types, as on the target.
struct HDC__;
typedef HDC__* HDC;
typedef void* HGDIOBJ;  // any GDI handle converts to it, as on the target
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HPALETTE__;
typedef HPALETTE__* HPALETTE;
typedef DWORD COLORREF;
#define RGB(r, g, b)                                                                             \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

#define BI_RGB 0u
#define BI_BITFIELDS 3u

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;
static_assert(sizeof(RECT) == 16);

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biWidth) == 4);
static_assert(offsetof(BITMAPINFOHEADER, biHeight) == 8);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biClrImportant) == 36);

// The JPEG extension of a bitmap format block (after the BITMAPINFOHEADER of a JPEG format).
#define JPEG_PROCESS_BASELINE 0u
#define JPEG_YCbCr 2u

typedef struct tagJPEGINFOHEADER {
  DWORD JPEGSize;
  DWORD JPEGProcess;
  DWORD JPEGColorSpaceID;
  DWORD JPEGBitsPerSample;
  DWORD JPEGHSubSampling;
  DWORD JPEGVSubSampling;
} JPEGINFOHEADER, *LPJPEGINFOHEADER;

static_assert(sizeof(JPEGINFOHEADER) == 24);
static_assert(offsetof(JPEGINFOHEADER, JPEGColorSpaceID) == 8);
static_assert(offsetof(JPEGINFOHEADER, JPEGVSubSampling) == 20);
