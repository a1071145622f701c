// Video through an installed draw codec of type 'vidc' (the board's MJPEG codec or a DV codec):
// the fallback when the stream names no board format or the board library is not there. Each
// call is the codec's message, and its result is the codec's own.
#pragma once

#include "VideoOut.h"

class CCodecVideoOut final : public IVideoOut {
 public:
  // The board codec's own draw mode, asked for before the standard one.
  static constexpr UINT kBoardDrawMode = 16;

  BOOL IsAvailable() override;
  BOOL IsOpen() override { return m_hIC != nullptr; }
  long Open(DWORD fccType, DWORD fccHandler, DWORD mode, BITMAPINFOHEADER* format) override;
  long Close() override;
  long GetInfo(ICINFO* info, DWORD size) override;
  long GetState(void* block, DWORD size) override;
  long SetState(void* block, DWORD size) override;
  long DrawQuery(BITMAPINFOHEADER* format) override;
  long DrawGetTime(CRefTime* time, DWORD microSecPerFrame) override;
  long Draw(DWORD flags, BITMAPINFOHEADER* format, BUFFERHDR* sample, LONG frame, CRefTime* time) override;
  long DrawBegin(DWORD flags, HPALETTE palette, HWND window, HDC dc, int xDst, int yDst, int dxDst, int dyDst,
                 BITMAPINFOHEADER* format, int xSrc, int ySrc, int dxSrc, int dySrc, DWORD rate,
                 DWORD scale) override;
  long DrawEnd() override;
  long DrawFlush() override;
  long DrawStart() override;
  long DrawStop() override;
  long DrawRenderBuffer(BUFFERHDR* buffer) override;
  long DrawWindow(RECT* screen, BOOL first, BOOL second) override;

  // The window of the last DrawBegin.
  HWND Window() const { return m_hWnd; }

 private:
  long Send(UINT msg, DWORD_PTR dw1 = 0, DWORD_PTR dw2 = 0);

  HIC m_hIC = nullptr;
  HWND m_hWnd = nullptr;
};
