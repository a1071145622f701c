/*
 * Draws the logo in two raster passes at the position of a dialog control, then gives back every
 * GDI object and colour it changed.
 */
#include "PaintLogo.h"

#include "User/Dialogs.h"

namespace {

constexpr COLORREF kMaskBackground = 0x000000;
constexpr COLORREF kMaskForeground = 0xF8F8F8;
constexpr COLORREF kLogoForeground = 0xFFFFFF;

}  // namespace

void PaintLogo(HWND dialog, HINSTANCE instance, int controlId) {
  RECT frame{};
  GetWindowRect(GetDlgItem(dialog, controlId), &frame);
  // Two points convert both corners of the rectangle from screen to dialog coordinates.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&frame), 2);
  HDC dc = GetDC(dialog);
  if (!dc) return;
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) {
    ReleaseDC(dialog, dc);
    return;
  }
  HGDIOBJ original = nullptr;
  // Copies a bitmap at its own size; a missing one draws nothing.
  auto blit = [&](HBITMAP bitmap, LONG x, LONG y, DWORD rop) {
    if (!bitmap) return;
    BITMAP size{};
    GetObjectA(bitmap, sizeof(size), &size);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    // Only the first selection returns the bitmap the memory context started with; the second
    // returns the mask.
    if (!original) original = previous;
    BitBlt(dc, x, y, size.bmWidth, size.bmHeight, memory, 0, 0, rop);
  };
  HBITMAP mask = LoadBitmapA(instance, LOGO_MASK_BITMAP);
  HBITMAP logo = LoadBitmapA(instance, LOGO_SMALL_BITMAP);
  const COLORREF background = SetBkColor(dc, kMaskBackground);
  const COLORREF foreground = SetTextColor(dc, kMaskForeground);
  // With a monochrome bitmap, 0 bits take the text colour and 1 bits the background colour. ORing
  // black here, like ANDing white below, leaves the dialog's pixels unchanged.
  blit(mask, frame.left, frame.top, SRCPAINT);
  SetTextColor(dc, kLogoForeground);
  blit(logo, frame.left + 1, frame.top + 1, SRCAND);
  SetTextColor(dc, foreground);
  SetBkColor(dc, background);
  // A bitmap still selected into a context cannot be deleted.
  if (original) SelectObject(memory, original);
  if (mask) DeleteObject(mask);
  if (logo) DeleteObject(logo);
  DeleteDC(memory);
  ReleaseDC(dialog, dc);
}
