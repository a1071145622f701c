// The graph's event queue: what filters report through IMediaEventSink, with the completion of
// the stream handled by default (one EC_COMPLETE once every renderer has completed).
#include "DirectShow/Graph/FilterGraph.h"
#include "User/WinUser.h"

// Expects the caller to hold m_eventLock, as both calls in Notify do, because it changes the queue
// and the completion code without locking.
void CFilterGraph::QueueEvent(const Event& e) {
  m_events.push_back(e);
  m_eventReady.Set();
  // The ending code is also kept outside the queue, so WaitForCompletion can report it even after
  // GetEvent has removed the event.
  if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
    m_completionCode = e.code;
    m_completed.Set();
  }
  // The message carries only the instance data, so its receiver has to call GetEvent for the code.
  // Flags of 1 stop the message but not the queueing or the event handle.
  if (m_notifyWindow && m_notifyFlags == 0)
    PostMessageA(reinterpret_cast<HWND>(m_notifyWindow), static_cast<UINT>(m_notifyMessage), 0, m_notifyInstance);
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  CAutoLock lock(&m_eventLock);
  if (EventCode == EC_COMPLETE && m_defaultComplete) {
    // With three renderers the first two completions return here unqueued and the third queues a
    // single EC_COMPLETE.
    if (++m_completes < m_renderers) return S_OK;
    QueueEvent({EC_COMPLETE, S_OK, 0});
    return S_OK;
  }
  // Once default handling is cancelled, each renderer's own EC_COMPLETE comes through here too.
  QueueEvent({EventCode, EventParam1, EventParam2});
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(static_cast<HANDLE>(m_eventReady));
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  // The caller bounds the wait with its time-out.
  if (!m_eventReady.Wait(static_cast<DWORD>(msTimeout))) return E_ABORT;
  // Taken only after the wait, since Notify needs this lock to queue the event being waited for.
  CAutoLock lock(&m_eventLock);
  // Another thread may have taken the last event between the wait and the lock.
  if (m_events.empty()) return E_ABORT;
  const Event e = m_events.front();
  m_events.pop_front();
  // Reset only on an empty queue, so the handle stays set while events remain.
  if (m_events.empty()) m_eventReady.Reset();
  *lEventCode = e.code;
  *lParam1 = e.param1;
  *lParam2 = e.param2;
  return S_OK;
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  {
    // Held for the state check alone, so other graph calls can proceed during the wait.
    CAutoLock lock(&m_lock);
    if (m_state != State_Running) return VFW_E_WRONG_STATE;
  }
  // A time-out of -1 becomes 0xFFFFFFFF, the value of INFINITE.
  if (!m_completed.Wait(static_cast<DWORD>(msTimeout))) return E_ABORT;
  CAutoLock lock(&m_eventLock);
  *pEvCode = m_completionCode;
  return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return S_FALSE;
  CAutoLock lock(&m_eventLock);
  m_defaultComplete = FALSE;
  return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return S_FALSE;
  CAutoLock lock(&m_eventLock);
  m_defaultComplete = TRUE;
  return S_OK;
}

STDMETHODIMP CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  CAutoLock lock(&m_eventLock);
  m_notifyWindow = hwnd;
  m_notifyMessage = lMsg;
  m_notifyInstance = lInstanceData;
  return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if (lNoNotifyFlags != 0 && lNoNotifyFlags != 1) return E_INVALIDARG;
  CAutoLock lock(&m_eventLock);
  m_notifyFlags = lNoNotifyFlags;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  CAutoLock lock(&m_eventLock);
  *lplNoNotifyFlags = m_notifyFlags;
  return S_OK;
}
