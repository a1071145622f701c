/*
 * Drives video through a single Video for Windows codec handle that Open acquires and Close gives
 * back. Calls with a VfW function of their own use it, and the rest go through Send as ICM
 * messages with the answer narrowed to long. The drawing and state calls use the handle as it
 * stands, so a successful Open has to come first.
 */
#include "CodecVideoOut.h"

namespace {

constexpr DWORD kMjpg = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kDvsd = MAKEFOURCC('d', 'v', 's', 'd');

}  // namespace

long CCodecVideoOut::Send(UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
  return static_cast<long>(ICSendMessage(m_hIC, msg, dw1, dw2));
}

// Either codec is enough. The probe uses a handle of its own, closed at once, so m_hIC is
// untouched and an open output can be asked too.
BOOL CCodecVideoOut::IsAvailable() {
  HIC hic = ICOpen(ICTYPE_VIDEO, kMjpg, ICMODE_QUERY);
  if (!hic) hic = ICOpen(ICTYPE_VIDEO, kDvsd, ICMODE_QUERY);
  if (!hic) return FALSE;
  ICClose(hic);
  return TRUE;
}

long CCodecVideoOut::Open(DWORD fccType, DWORD fccHandler, DWORD mode, BITMAPINFOHEADER*) {
  // A handle still open would be lost.
  if (m_hIC) Close();
  // If the codec refuses the board mode, m_hIC stays null and the next line asks again with the
  // caller's mode.
  if (mode == ICMODE_DRAW) m_hIC = ICOpen(fccType, fccHandler, kBoardDrawMode);
  if (!m_hIC) m_hIC = ICOpen(fccType, fccHandler, mode);
  return m_hIC ? ICERR_OK : ICERR_ERROR;
}

long CCodecVideoOut::Close() {
  long result = static_cast<long>(ICClose(m_hIC));
  m_hIC = nullptr;
  return result;
}

long CCodecVideoOut::GetInfo(ICINFO* info, DWORD size) { return static_cast<long>(ICGetInfo(m_hIC, info, size)); }

long CCodecVideoOut::GetState(void* block, DWORD size) {
  return Send(ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(block), size);
}

long CCodecVideoOut::SetState(void* block, DWORD size) {
  return Send(ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(block), size);
}

long CCodecVideoOut::DrawQuery(BITMAPINFOHEADER* format) {
  return Send(ICM_DRAW_QUERY, reinterpret_cast<DWORD_PTR>(format));
}

long CCodecVideoOut::DrawGetTime(CRefTime* time, DWORD microSecPerFrame) {
  LONG frames = 0;
  long result = Send(ICM_DRAW_GETTIME, reinterpret_cast<DWORD_PTR>(&frames));
  // Frames become 100 ns units, widened to 64 bits before multiplying: 30 frames of 33367
  // microseconds give 10010000, or 1.001 s. On an error the caller's time is left unchanged.
  if (result == ICERR_OK && time) *time = static_cast<LONGLONG>(frames) * microSecPerFrame * 10;
  return result;
}

long CCodecVideoOut::Draw(DWORD flags, BITMAPINFOHEADER* format, BUFFERHDR* sample, LONG frame, CRefTime*) {
  LPVOID data = sample ? sample->pData : nullptr;
  // A missing sample or a negative length is sent as 0 bytes, since the cast alone would turn -1
  // into a huge size.
  DWORD length = sample && sample->dwLength > 0 ? static_cast<DWORD>(sample->dwLength) : 0;
  // The codec reads the frame's size from the format; the caller's format stays as it was.
  const DWORD sizeImage = format ? format->biSizeImage : 0;
  if (format) format->biSizeImage = length;
  long result = static_cast<long>(ICDraw(m_hIC, flags, format, data, length, frame));
  if (format) format->biSizeImage = sizeImage;
  return result;
}

long CCodecVideoOut::DrawBegin(DWORD flags, HPALETTE palette, HWND window, HDC dc, int xDst, int yDst, int dxDst,
                               int dyDst, BITMAPINFOHEADER* format, int xSrc, int ySrc, int dxSrc, int dySrc,
                               DWORD rate, DWORD scale) {
  // Recorded before the codec answers, so Window() reports this window even when the begin fails.
  m_hWnd = window;
  return static_cast<long>(ICDrawBegin(m_hIC, flags, palette, window, dc, xDst, yDst, dxDst, dyDst, format, xSrc,
                                       ySrc, dxSrc, dySrc, rate, scale));
}

long CCodecVideoOut::DrawEnd() { return Send(ICM_DRAW_END); }

long CCodecVideoOut::DrawFlush() { return Send(ICM_DRAW_FLUSH); }

long CCodecVideoOut::DrawStart() { return Send(ICM_DRAW_START); }

long CCodecVideoOut::DrawStop() { return Send(ICM_DRAW_STOP); }

long CCodecVideoOut::DrawRenderBuffer(BUFFERHDR*) { return Send(ICM_DRAW_RENDERBUFFER); }

long CCodecVideoOut::DrawWindow(RECT* screen, BOOL, BOOL) {
  return Send(ICM_DRAW_WINDOW, reinterpret_cast<DWORD_PTR>(screen), sizeof(RECT));
}
