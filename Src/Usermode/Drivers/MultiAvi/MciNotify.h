// How an instance reports a command's completion: to the callback window of MCI_NOTIFY, or to
// a caller blocked by MCI_WAIT until its pending play or cue ends. The code that releases a
// waiting caller is kept in the status word under a lock, so a release that comes before the
// caller has begun to wait is not lost.
#pragma once

#include "Mfc/AfxMt.h"
#include "Mm/Mci.h"

class CMciNotify {
 public:
  // The status while nobody waits.
  static constexpr DWORD kIdle = MCI_NOTIFY_ABORTED;

  CMciNotify();
  ~CMciNotify();
  CMciNotify(const CMciNotify&) = delete;
  CMciNotify& operator=(const CMciNotify&) = delete;

  void SetDevice(MCIDEVICEID deviceId) { m_wDeviceID = deviceId; }
  // Notifications are made only while a file is open.
  void SetFileOpen(BOOL open);
  BOOL FileOpen();
  void SetCallback(DWORD flags, HWND window);
  // Called before a command with MCI_WAIT runs: from then on a final code is kept for the
  // caller, even when the worker reports it before the caller begins to wait.
  void BeginWait();
  // Code 0 (pending) with MCI_WAIT blocks until the worker's final code; answers the code that
  // was reported.
  DWORD Notify(DWORD code, DWORD flags);

 private:
  BOOL Release(DWORD code);

  CCriticalSection m_Lock;
  HANDLE m_hEvent;
  HWND m_hCallback = nullptr;
  BOOL m_bFileOpen = FALSE;
  DWORD m_dwStatus = kIdle;
  BOOL m_bWaiting = FALSE;
  MCIDEVICEID m_wDeviceID = 0;
};
