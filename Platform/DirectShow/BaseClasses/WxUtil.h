// Locks, events and the worker thread of the class library, over the machine's waits.
#pragma once

#include <atomic>

#include "User/WinBase.h"
#include "Win/WinTypes.h"

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE) : m_hEvent(CreateEventA(nullptr, fManualReset, FALSE, nullptr)) {}
  ~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  BOOL Check() { return Wait(0); }

 private:
  HANDLE m_hEvent;
};

// A worker thread that takes one request at a time from its owner: CallWorker sends a request
// and waits for the worker's Reply; the worker waits in GetRequest or polls with CheckRequest.
class CAMThread {
 public:
  CAMThread();
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  BOOL Create();
  // The worker replies to every request it takes, so the wait for the reply ends with the
  // worker's answer; E_FAIL when no worker runs.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the worker to end; the caller has asked it to.
  void Close();
  BOOL ThreadExists() const { return m_hThread != nullptr; }

  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // serialises CallWorker
  CCritSec m_WorkerLock;  // the worker holds it while it runs

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);

  CAMEvent m_EventSend;
  CAMEvent m_EventComplete;
  std::atomic<DWORD> m_dwParam{0};
  std::atomic<DWORD> m_dwReturnVal{0};
  HANDLE m_hThread = nullptr;
};
