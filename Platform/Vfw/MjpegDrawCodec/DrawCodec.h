// One open instance of the MJPEG draw codec: it takes the draw messages of one ICOpen handle,
// decodes each frame it is given and puts the picture on the machine's screen (the frame store)
// at once: it keeps no clock and buffers nothing, so start, stop, flush and render-buffer have
// nothing to do.
#pragma once

#include <mutex>

#include "Vfw/Vfw.h"

class CDrawCodec {
 public:
  static constexpr DWORD kHandler = MAKEFOURCC('M', 'J', 'P', 'G');
  static constexpr LONG kMaxSide = 4096;

  explicit CDrawCodec(DWORD mode) : m_Mode(mode) {}

  // The modes an instance may be opened in.
  static bool OpensIn(DWORD mode) { return mode == ICMODE_QUERY || mode == ICMODE_DRAW; }

  LRESULT GetInfo(ICINFO* info, DWORD size);
  LRESULT GetState(BYTE* block, DWORD size);
  LRESULT SetState(const BYTE* block, DWORD size);
  LRESULT DrawQuery(const BITMAPINFOHEADER* format);
  LRESULT DrawBegin(const ICDRAWBEGIN* begin, DWORD size);
  LRESULT Draw(const ICDRAW* draw, DWORD size);
  LRESULT DrawEnd();
  LRESULT DrawWindow(const RECT* rect, DWORD size);
  LRESULT DrawGetTime(LONG* time);

 private:
  static bool Accepts(const BITMAPINFOHEADER* format);

  std::mutex m_Lock;
  const DWORD m_Mode;
  bool m_Begun = false;
  HWND m_Window = nullptr;
  RECT m_Destination{};
  BITMAPINFOHEADER m_Format{};
  DWORD m_Drawn = 0;
  DWORD m_Skipped = 0;
};
