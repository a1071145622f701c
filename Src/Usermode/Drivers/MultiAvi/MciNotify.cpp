#include "MciNotify.h"

#include "User/WinBase.h"
#include "User/WinUser.h"

CMciNotify::CMciNotify() : m_hEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CMciNotify::~CMciNotify() {
  Notify(MCI_NOTIFY_ABORTED, 0);
  CloseHandle(m_hEvent);
}

void CMciNotify::SetFileOpen(BOOL open) {
  CSingleLock hold(&m_Lock, TRUE);
  m_bFileOpen = open;
}

BOOL CMciNotify::FileOpen() {
  CSingleLock hold(&m_Lock, TRUE);
  return m_bFileOpen;
}

void CMciNotify::SetCallback(DWORD flags, HWND window) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!m_bFileOpen || !(flags & MCI_NOTIFY)) return;
  // The window of an earlier command is superseded: a waiting caller is released, the window
  // is told nothing.
  if (m_hCallback) Release(MCI_NOTIFY_SUPERSEDED);
  m_hCallback = window;
}

void CMciNotify::BeginWait() {
  CSingleLock hold(&m_Lock, TRUE);
  m_bWaiting = TRUE;
  m_dwStatus = 0;
  ResetEvent(m_hEvent);
}

BOOL CMciNotify::Release(DWORD code) {
  if (!m_bWaiting) return FALSE;
  m_dwStatus = code;
  m_bWaiting = FALSE;
  SetEvent(m_hEvent);
  return TRUE;
}

DWORD CMciNotify::Notify(DWORD code, DWORD flags) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!m_bFileOpen) {
    if (flags & MCI_WAIT) m_bWaiting = FALSE;
    return code;
  }
  if (code == 0) {
    if (!(flags & MCI_WAIT)) return code;
    // Cannot hang: the worker's final notification, a stop, a close or the destruction all
    // release the caller.
    while (m_bWaiting) {
      hold.Unlock();
      WaitForSingleObject(m_hEvent, INFINITE);
      hold.Lock();
    }
    code = m_dwStatus;
    m_dwStatus = kIdle;
  } else if (flags & MCI_WAIT) {
    // The caller's own command ended at once: it has nothing to wait for.
    m_bWaiting = FALSE;
  } else if (Release(code)) {
    return code;
  }
  if ((flags & MCI_NOTIFY) && m_hCallback) {
    if (!mciDriverNotify(m_hCallback, m_wDeviceID, code))
      PostMessageA(m_hCallback, MM_MCINOTIFY, code, m_wDeviceID);
    m_hCallback = nullptr;
  }
  return code;
}
