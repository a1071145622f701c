/*
 * Runs one worker thread and hands it requests one at a time. CallWorker stores a parameter, sets
 * the request event and blocks until the worker calls Reply, whose value it returns; m_AccessLock
 * keeps callers apart, so one parameter and one result field are enough. Close only waits, so
 * ThreadProc must already be on its way out.
 */
#include "DirectShow/BaseClasses/WxUtil.h"

#include "Win/WinError.h"

// The request event stays set until the worker replies: a request the worker only peeked at
// with CheckRequest is taken again by its next GetRequest.
CAMThread::CAMThread() : m_EventSend(TRUE), m_EventComplete(FALSE) {}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  m_hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, nullptr);
  return m_hThread != nullptr;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  auto* self = static_cast<CAMThread*>(pv);
  CAutoLock lock(&self->m_WorkerLock);
  return self->ThreadProc();
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  HANDLE thread = m_hThread;
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  m_hThread = nullptr;
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // Reset comes before the caller is woken; the other way round, it could wipe out the next
  // caller's request.
  m_EventSend.Reset();
  m_EventComplete.Set();
}
