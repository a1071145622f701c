// The gdi32 subset of the emulated machine: device contexts that draw nothing but record every
// call made on them (fills, texts with the colours and mode in force), stock objects, solid
// brushes and the text metrics of the one system font. A window's device context comes from
// GetDC or BeginPaint (User/WinUser.h).
#pragma once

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

HGDIOBJ GetStockObject(int object);
HBRUSH CreateSolidBrush(COLORREF color);
// Stock objects are not deleted (TRUE all the same).
BOOL DeleteObject(HGDIOBJ object);
// The object selected before; brushes and fonts only.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics);
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
#define GetTextMetrics GetTextMetricsA
#define TextOut TextOutA

namespace UserGdi {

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

// Everything drawn on a device context, oldest first.
std::vector<DrawCall> Calls(HDC hdc);
void ClearCalls(HDC hdc);
// The device context of a window, made with its first GetDC; NULL for a handle that is not a
// window. NULL as the window gives the screen's.
HDC DcOfWindow(HWND hwnd);
HWND WindowOfDc(HDC hdc);

}  // namespace UserGdi
