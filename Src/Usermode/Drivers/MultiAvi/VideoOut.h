// The video channel's output device, modelled on the Video for Windows draw-codec calls.
// Results other than the two state calls: 0 success, -100 failure; the draw-codec output passes
// the codec's own results through. The state calls answer the bytes of the block they handled.
#pragma once

#include "BufferHdr.h"
#include "OutDevice.h"
#include "Outside/Kivcore/KivApi.h"
#include "Vfw/Vfw.h"

class IVideoOut : public IOutDevice {
 public:
  virtual long Open(DWORD fccType, DWORD fccHandler, DWORD mode, BITMAPINFOHEADER* format) = 0;
  virtual long Close() = 0;
  virtual long GetInfo(ICINFO* info, DWORD size) = 0;
  virtual long GetState(void* block, DWORD size) = 0;
  virtual long SetState(void* block, DWORD size) = 0;
  virtual long DrawQuery(BITMAPINFOHEADER* format) = 0;
  virtual long DrawGetTime(CRefTime* time, DWORD microSecPerFrame) = 0;
  virtual long Draw(DWORD flags, BITMAPINFOHEADER* format, BUFFERHDR* sample, LONG frame, CRefTime* time) = 0;
  virtual long DrawBegin(DWORD flags, HPALETTE palette, HWND window, HDC dc, int xDst, int yDst, int dxDst, int dyDst,
                         BITMAPINFOHEADER* format, int xSrc, int ySrc, int dxSrc, int dySrc, DWORD rate,
                         DWORD scale) = 0;
  virtual long DrawEnd() = 0;
  virtual long DrawFlush() = 0;
  virtual long DrawStart() = 0;
  virtual long DrawStop() = 0;
  virtual long DrawRenderBuffer(BUFFERHDR* buffer) = 0;
  virtual long DrawWindow(RECT* screen, BOOL first, BOOL second) = 0;

 protected:
  ~IVideoOut() = default;
};
