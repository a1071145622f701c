// The common part of the board and DV video outputs: frames go to the library's 'vids' stream
// as slots of a ring, the overlay window to its 'OVRL' stream, and the draw codec's state
// blocks are answered from the library's records.
#pragma once

#include "CodecState.h"
#include "KivLibrary.h"
#include "SlotRing.h"
#include "VideoOut.h"

template <class Library>
class CRingVideoOut : public IVideoOut {
 public:
  static constexpr DWORD kSlotCount = 20;
  static constexpr long kNoRing = -3;  // Open without memory for the ring

  explicit CRingVideoOut(COutputHost* host) : m_pHost(host) {}

  BOOL IsAvailable() override { return LibraryAvailable<Library>(*m_pHost); }
  BOOL IsOpen() override { return m_Video.m_hStream != 0; }
  long Open(DWORD fccType, DWORD fccHandler, DWORD mode, BITMAPINFOHEADER* format) override;
  long Close() override;
  long GetInfo(ICINFO* info, DWORD size) override;
  long GetState(void* block, DWORD size) override;
  long SetState(void* block, DWORD size) override;
  long DrawQuery(BITMAPINFOHEADER* format) override;
  long DrawGetTime(CRefTime* time, DWORD microSecPerFrame) override;
  long Draw(DWORD flags, BITMAPINFOHEADER* format, BUFFERHDR* sample, LONG frame, CRefTime* time) override;
  long DrawBegin(DWORD flags, HPALETTE palette, HWND window, HDC dc, int x, int y, int width, int height,
                 BITMAPINFOHEADER* format, int srcX, int srcY, int srcWidth, int srcHeight, DWORD rate,
                 DWORD scale) override;
  long DrawEnd() override;
  long DrawFlush() override;
  long DrawStart() override;
  long DrawStop() override;
  long DrawRenderBuffer(BUFFERHDR* buffer) override;
  long DrawWindow(RECT* screen, BOOL first, BOOL second) override;

  const CSlotRing& Ring() const { return m_Ring; }
  // On the library's thread.
  bool SlotDone(BUFFERHDR* slot);

 protected:
  // An output freed while open gives its slots back first: the library must not call into it.
  ~CRingVideoOut() {
    if (IsOpen()) Close();
  }

 private:
  static constexpr WORD kCopiedFlags = Library::kDv ? BHDR_STILLFRAME : 0;

  typename Library::Driver& Driver() { return OpenedDriver<Library>(*m_pHost); }
  LONG Call(LONG result) { return m_Result = result; }
  long Answer(LONG result) { return Call(result) == 0 ? 0 : VIDEOOUT_FAILED; }
  bool OverlayOpen() const { return m_Overlay.m_hStream != 0; }
  // The result of a state call on a known key of `blockSize` bytes.
  long StateResult(DWORD blockSize, DWORD size, bool set) const;
  void GetWindow(CodecWindowState* block);
  void SetWindow(const CodecWindowState* block);
  void GetCaps(CodecCapsState* block);
  void SetCaps(const CodecCapsState* block);
  void GetDrawCounts(CodecDrawCounts* block);
  void SetDrawCounts(const CodecDrawCounts* block);
  void GetVideoControl(CodecVideoControl* block);
  void SetVideoControl(const CodecVideoControl* block);

  typename Library::Stream m_Video;
  typename Library::Stream m_Overlay;
  COutputHost* m_pHost;
  CSlotRing m_Ring{kSlotCount};
  LONG m_Result = 0;  // of the last library call
};
