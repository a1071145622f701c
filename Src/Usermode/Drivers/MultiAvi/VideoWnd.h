// The instance's video window: where the draw-codec output draws and the board places its
// overlay, its client rectangle handed to the video channel whenever it moves, changes size or
// is painted. A caller's window may stand in for it. While no video is drawn into it, it paints
// itself black with a banner, or with what the open file holds (a double right-click switches).
#pragma once

#include <atomic>

#include "Mfc/AfxWin.h"

class CMciAviInstance;

// The window made when no rectangle is given.
constexpr RECT kVideoWndDefaultRect = {300, 300, 636, 568};
constexpr const char* kVideoWndTitle = "Quillo AVI Cache 32";
constexpr const char* kVideoWndBanner = "AVI Cache inside";
constexpr COLORREF kVideoWndTextColor = RGB(255, 255, 255);

class CVideoWnd : public CWnd {
 public:
  CVideoWnd() = default;
  ~CVideoWnd() override { Destroy(); }

  // Makes the hidden window at `rect` (the default one when it is empty) and keeps its device
  // context; TRUE at once while the current window lives. FALSE when it cannot be made.
  BOOL Create(const RECT& rect);
  // Lets the caller's `window` stand in for the own one, or with none gives the own one back;
  // FALSE when the own window cannot be made or `window` cannot be taken.
  BOOL AttachWindow(HWND window);
  // Gives the own window back; answers the caller's window that stood in, or none.
  HWND DetachWindow();
  void Destroy();
  // Hands the client rectangle, in screen coordinates, to the video channel's DrawWindow.
  BOOL UpdateOverlay(BOOL first, BOOL second);
  CMciAviInstance* SetOwner(CMciAviInstance* owner);
  // The current window and its kept device context, for any thread (the worker begins drawing
  // while the caller may change the window); NULL while there is none. Read one after the other,
  // they may for a moment belong to two windows.
  HWND Window() const { return m_hPublished.load(); }
  HDC WindowDC() const { return m_hPublishedDC.load(); }

 protected:
  afx_msg void OnPaint();
  afx_msg void OnMove(int x, int y);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnRButtonDblClk(UINT flags, CPoint point);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void KeepDC();
  void ReleaseKeptDC();
  // Tells other threads the current window and context.
  void Publish();
  void DrawBanner(HDC dc);
  // FALSE without an open file: there is nothing to tell.
  BOOL DrawInformation(HDC dc);

  BOOL m_bInformation = FALSE;
  HWND m_hOwnWnd = nullptr;  // the own window while a caller's stands in
  CMciAviInstance* m_pOwner = nullptr;
  CDC* m_pDC = nullptr;
  std::atomic<HWND> m_hPublished{nullptr};
  std::atomic<HDC> m_hPublishedDC{nullptr};
};
