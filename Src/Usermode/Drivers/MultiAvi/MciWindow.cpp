// The instance's video window and the MCI window commands.
#include <string>

#include "MciAviInstance.h"
#include "Win/Strings.h"

namespace {

// MCI_UPDATE flags that repaint the overlay with its second flag (MCI_WAIT among them).
constexpr DWORD kUpdateRepaintMask = 0x42424242;

}  // namespace

BOOL CMciAviInstance::CreateWindowIfMissing() { return m_Wnd.Create(RECT{}); }

RECT CMciAviInstance::VideoWindowRect() {
  RECT client{};
  GetClientRect(m_Wnd.Window(), &client);
  return client;
}

DWORD CMciAviInstance::OpenWindow(DWORD flags, const MCI_DGV_OPEN_PARMSW* parms) {
  if (!(flags & (MCI_DGV_OPEN_WS | MCI_DGV_OPEN_PARENT))) return kCodeSuccess;
  const AVIStreamHeader* video = m_Source.StreamHead(AviFcc::Vids);
  if (!m_Wnd.Create(video ? video->rcFrame : RECT{})) return Fail(MCIERR_NO_WINDOW);
  if (flags & MCI_DGV_OPEN_WS) SetWindowLongA(m_Wnd, GWL_STYLE, static_cast<LONG_PTR>(parms->dwStyle));
  if (flags & MCI_DGV_OPEN_PARENT) {
    // SetParent answers the previous parent, none for a top-level window: check the new one.
    if (parms->hWndParent && !IsWindow(parms->hWndParent)) return Fail(MCIERR_NO_WINDOW);
    SetParent(m_Wnd, parms->hWndParent);
  }
  return kCodeSuccess;
}

void CMciAviInstance::HandWindowToVideo() {
  HWND window = m_Wnd.GetSafeHwnd();
  m_Video.SetWindow(&window);
}

DWORD CMciAviInstance::OnPut(DWORD flags, const MCI_DGV_RECT_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  // A rectangle needs a window to place, asked for or not.
  if ((flags & (MCI_DGV_PUT_WINDOW | MCI_DGV_RECT)) && !CreateWindowIfMissing()) return Fail(MCIERR_NO_WINDOW);
  if (flags & MCI_DGV_RECT) {
    const RECT& rc = parms->rc;
    m_Wnd.MoveWindow(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    m_Wnd.UpdateWindow();
  }
  return kCodeSuccess;
}

DWORD CMciAviInstance::OnWhere(MCI_DGV_RECT_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  if (!CreateWindowIfMissing()) return Fail(MCIERR_NO_WINDOW);
  m_Wnd.GetClientRect(&parms->rc);
  return kCodeSuccess;
}

DWORD CMciAviInstance::OnWindow(DWORD flags, const MCI_DGV_WINDOW_PARMSW* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  if (!CreateWindowIfMissing()) return Fail(MCIERR_NO_WINDOW);
  // No handle gives the own window back; a handle that is no window is refused, not ignored.
  if (flags & MCI_DGV_WINDOW_HWND) {
    if (parms->hWnd && !IsWindow(parms->hWnd)) return Fail(MCIERR_NO_WINDOW);
    if (!m_Wnd.AttachWindow(parms->hWnd)) return Fail(MCIERR_NO_WINDOW);
  }
  if (flags & MCI_DGV_WINDOW_STATE) {
    m_Wnd.ShowWindow(static_cast<int>(parms->nCmdShow));
    if (parms->nCmdShow == SW_SHOW) HandWindowToVideo();
  }
  if (flags & MCI_DGV_WINDOW_TEXT) {
    const LPCWSTR text = parms->lpstrText;
    m_Wnd.SetWindowText(text ? WinStrings::Narrow(text, WinStrings::WideLength(text)).c_str() : "");
  }
  return kCodeSuccess;
}

DWORD CMciAviInstance::OnUpdate(DWORD flags, const MCI_DGV_UPDATE_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  if (!CreateWindowIfMissing()) return Fail(MCIERR_NO_WINDOW);
  if (flags & MCI_DGV_RECT) m_Wnd.InvalidateRect(&parms->rc, TRUE);
  if (flags & MCI_DGV_UPDATE_PAINT) {
    HandWindowToVideo();
    m_Wnd.UpdateOverlay(TRUE, FALSE);
  }
  if (flags & kUpdateRepaintMask) m_Wnd.UpdateOverlay(TRUE, TRUE);
  return kCodeSuccess;
}
