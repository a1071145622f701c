// The msvfw32 installable-compressor subset the draw-codec output calls. A codec is an
// installable driver module named in the registry under Drivers32 as "vidc.XXXX"; ICOpen
// loads it, hands it DRV_LOAD and DRV_ENABLE on its first open and DRV_OPEN with an ICOPEN
// block, and every later message goes to the module's DriverProc with the instance id DRV_OPEN
// answered. ICClose sends DRV_CLOSE, and DRV_DISABLE and DRV_FREE when the module's last
// instance goes.
#pragma once

#include <cstddef>

#include "Mm/InstallableDriver.h"  // the driver messages and entry every codec answers
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

struct HIC__;
typedef HIC__* HIC;

#define ICTYPE_VIDEO MAKEFOURCC('v', 'i', 'd', 'c')
#define ICVERSION 0x0104u

#define ICMODE_COMPRESS 1u
#define ICMODE_DECOMPRESS 2u
#define ICMODE_FASTDECOMPRESS 3u
#define ICMODE_QUERY 4u
#define ICMODE_FASTCOMPRESS 5u
#define ICMODE_DRAW 8u

// Results of the codec messages.
#define ICERR_OK 0L
#define ICERR_DONTDRAW 1L
#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADFORMAT (-2L)
#define ICERR_MEMORY (-3L)
#define ICERR_INTERNAL (-4L)
#define ICERR_BADFLAGS (-5L)
#define ICERR_BADPARAM (-6L)
#define ICERR_BADSIZE (-7L)
#define ICERR_BADHANDLE (-8L)
#define ICERR_ERROR (-100L)
#define ICERR_BADIMAGESIZE (-201L)

#define ICM_USER (DRV_USER + 0x0000u)
#define ICM_RESERVED (DRV_USER + 0x1000u)
#define ICM_GETSTATE (ICM_RESERVED + 0)
#define ICM_SETSTATE (ICM_RESERVED + 1)
#define ICM_GETINFO (ICM_RESERVED + 2)
#define ICM_DRAW_BEGIN (ICM_USER + 15)
#define ICM_DRAW_START (ICM_USER + 18)
#define ICM_DRAW_STOP (ICM_USER + 19)
#define ICM_DRAW_END (ICM_USER + 21)
#define ICM_DRAW_QUERY (ICM_USER + 31)
#define ICM_DRAW_GETTIME (ICM_USER + 32)
#define ICM_DRAW (ICM_USER + 33)
#define ICM_DRAW_WINDOW (ICM_USER + 34)
#define ICM_DRAW_FLUSH (ICM_USER + 37)
#define ICM_DRAW_RENDERBUFFER (ICM_USER + 38)

// ICINFO dwFlags.
#define VIDCF_QUALITY 0x0001u
#define VIDCF_TEMPORAL 0x0004u
#define VIDCF_DRAW 0x0010u

// ICDrawBegin flags.
#define ICDRAW_QUERY 0x0001u
#define ICDRAW_FULLSCREEN 0x0002u
#define ICDRAW_HDC 0x0004u

// ICDraw flags.
#define ICDRAW_HURRYUP 0x80000000u
#define ICDRAW_UPDATE 0x40000000u
#define ICDRAW_PREROLL 0x20000000u
#define ICDRAW_NULLFRAME 0x10000000u
#define ICDRAW_NOTKEYFRAME 0x08000000u

typedef struct {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwVersion;
  DWORD dwVersionICM;
  WCHAR szName[16];
  WCHAR szDescription[128];
  WCHAR szDriver[128];
} ICINFO;
static_assert(sizeof(ICINFO) == 568);
static_assert(offsetof(ICINFO, dwFlags) == 12);
static_assert(offsetof(ICINFO, szName) == 24);
static_assert(offsetof(ICINFO, szDescription) == 56);
static_assert(offsetof(ICINFO, szDriver) == 312);

// What DRV_OPEN gets as its second parameter. The codec sets dwError when it refuses.
typedef struct {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;  // the ICMODE_ the codec is opened in
  LRESULT dwError;
  LPVOID pV1Reserved;
  LPVOID pV2Reserved;
  DWORD dnDevNode;
} ICOPEN;
static_assert(sizeof(ICOPEN) == 36);
static_assert(offsetof(ICOPEN, dwFlags) == 16);
static_assert(offsetof(ICOPEN, dwError) == 20);

typedef struct {
  DWORD dwFlags;
  HPALETTE hpal;
  HWND hwnd;
  HDC hdc;
  INT xDst;
  INT yDst;
  INT dxDst;
  INT dyDst;
  LPBITMAPINFOHEADER lpbi;
  INT xSrc;
  INT ySrc;
  INT dxSrc;
  INT dySrc;
  DWORD dwRate;
  DWORD dwScale;
} ICDRAWBEGIN;
static_assert(sizeof(ICDRAWBEGIN) == 60);
static_assert(offsetof(ICDRAWBEGIN, lpbi) == 32);
static_assert(offsetof(ICDRAWBEGIN, dwRate) == 52);

typedef struct {
  DWORD dwFlags;
  LPVOID lpFormat;
  LPVOID lpData;
  DWORD cbData;
  LONG lTime;
} ICDRAW;
static_assert(sizeof(ICDRAW) == 20);
static_assert(offsetof(ICDRAW, cbData) == 12);

// NULL when no codec of that type and handler is installed, or when it refuses the mode.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
LRESULT ICClose(HIC hic);
// ICERR_BADHANDLE for a handle that is not open.
LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
// The bytes of ICINFO the codec filled.
LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);
DWORD ICDrawBegin(HIC hic, DWORD dwFlags, HPALETTE hpal, HWND hwnd, HDC hdc, INT xDst, INT yDst, INT dxDst,
                  INT dyDst, LPBITMAPINFOHEADER lpbi, INT xSrc, INT ySrc, INT dxSrc, INT dySrc, DWORD dwRate,
                  DWORD dwScale);
DWORD ICDraw(HIC hic, DWORD dwFlags, LPVOID lpFormat, LPVOID lpData, DWORD cbData, LONG lTime);
