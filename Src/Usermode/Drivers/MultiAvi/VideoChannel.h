// The video half of an instance: it chooses the video output by the stream's handler, begins
// drawing into the instance's video window, feeds the reader's frames in step with the play
// position (skipping frames to catch up when video falls behind), shows still frames for seeks
// and steps, and answers the clock, window and frame-count questions. Every output call and
// every field is used under the channel's lock: the worker thread pumps while the MCI caller
// and the window's messages begin, stop and move it.
#pragma once

#include "ChannelOwner.h"
#include "Mfc/AfxMt.h"
#include "OutputChoice.h"
#include "VideoOut.h"

class CVideoChannel {
 public:
  // Frames sent before video is held to its lead over the play position.
  static constexpr DWORD kUnpacedFrames = 2;
  // Catching up: more than this many frames behind their place, and due within kCatchUpLag.
  static constexpr LONGLONG kCatchUpFrames = 3;
  static constexpr REFERENCE_TIME kCatchUpLag = 80 * kChannelMillisecond;
  static constexpr DWORD kSkippedPerCatchUp = 2;
  // The frame buffer size is the suggested one rounded up to this.
  static constexpr DWORD kSizeImageGranule = 65536;

  CVideoChannel() = default;
  ~CVideoChannel() { Close(); }
  CVideoChannel(const CVideoChannel&) = delete;
  CVideoChannel& operator=(const CVideoChannel&) = delete;

  CChannelOwner* SetOwner(CChannelOwner* owner);
  BOOL Open();
  BOOL Close();
  BOOL Begin();
  BOOL End();
  BOOL Stop();
  BOOL Resume();
  BOOL Flush();
  BOOL Start();
  BOOL Draw(BUFFERHDR* sample, LONG frame);
  BOOL ShowFrame(BOOL keep);
  // One step of the worker: TRUE when a sample was consumed.
  BOOL Pump();
  // Puts `*window` into the output as its overlay window; the previous one comes back in it.
  BOOL SetWindow(HWND* window);
  BOOL DrawWindow(RECT* screen, BOOL first, BOOL second);
  BOOL GetTime(CRefTime* time);
  BOOL GetFrameCounts(DWORD* drawn, DWORD* skipped);

  BOOL IsOpen();
  // The DV output was chosen.
  BOOL IsDv();
  // The open video format's compression; 0 without an open output.
  DWORD Compression();
  // The open output, for the instance and its tests; NULL when none is open.
  IVideoOut* Output();

 private:
  // Channel flags.
  static constexpr DWORD kWindowKnown = 1;  // the window's device context was handed to the output
  static constexpr DWORD kDrawing = 2;      // DrawBegin succeeded

  BOOL OutputOpen() const { return m_pOut && m_pOut->IsOpen(); }
  // Copies the reader's format and header and sizes the frame buffer; FALSE without them.
  BOOL FetchFormat();
  BOOL OpenOutput();
  LONGLONG FrameIndex(REFERENCE_TIME time) const;
  void CatchUp(REFERENCE_TIME next, REFERENCE_TIME position, LONGLONG* frame);
  BOOL OfferPending();

  CCriticalSection m_Lock;  // re-entrant: operations call each other
  OutputPtr<IVideoOut> m_pOut;
  BOOL m_bDv = FALSE;
  CChannelOwner* m_pOwner = nullptr;
  // Copies: the reader replaces its own blocks when its segments change.
  BITMAPINFOHEADER m_Format{};
  AVIStreamHeader m_Head{};
  DWORD m_dwMicroSecPerFrame = 0;
  BUFFERHDR* m_pPending = nullptr;
  LONG m_lPendingFrame = 0;
  REFERENCE_TIME m_rtStart = 0;  // the position frame 0 of this run was drawn at
  DWORD m_dwSkipped = 0;         // frames the channel skipped itself
  DWORD m_dwFlags = 0;
  DWORD m_dwSent = 0;
};
