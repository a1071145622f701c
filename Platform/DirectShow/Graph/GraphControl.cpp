// Running the graph: state changes over the filters, downstream filters first, on the graph's
// reference clock.
#include "DirectShow/Graph/FilterGraph.h"
#include "DirectShow/Graph/SystemClock.h"

// The caller holds m_lock. Stopping ends in Stopped whatever the filters answer and returns the
// first failure; otherwise the first success code other than S_OK is passed on, such as S_FALSE
// from a filter still changing.
HRESULT CFilterGraph::ChangeState(FILTER_STATE target, REFERENCE_TIME tStart) {
  HRESULT result = S_OK;
  for (IBaseFilter* filter : DownstreamFirst()) {
    HRESULT hr = S_OK;
    switch (target) {
      case State_Stopped: hr = filter->Stop(); break;
      case State_Paused: hr = filter->Pause(); break;
      case State_Running: hr = filter->Run(tStart); break;
    }
    if (FAILED(hr)) {
      // A filter that refuses takes the graph back to Stopped; stopping goes on regardless.
      if (target == State_Stopped) {
        if (SUCCEEDED(result)) result = hr;
        continue;
      }
      // Stops every filter, including those the loop had not reached yet.
      for (IBaseFilter* f : DownstreamFirst()) f->Stop();
      m_state = State_Stopped;
      return hr;
    }
    if (hr != S_OK && result == S_OK) result = hr;
  }
  m_state = target;
  return result;
}

REFERENCE_TIME CFilterGraph::StreamTimeNow() {
  if (m_state == State_Stopped) return 0;
  // Without a clock the time stands still at the last pause.
  if (m_state == State_Paused || !m_pClock) return m_pausedAt;
  REFERENCE_TIME now = 0;
  m_pClock->GetTime(&now);
  return now - m_tStart;
}

STDMETHODIMP CFilterGraph::Run() {
  CAutoLock lock(&m_lock);
  if (m_state == State_Running) return S_OK;
  // Must come before Pause, because SetSyncSource refuses once the graph has left Stopped. These
  // calls take m_lock again, so it has to be recursive.
  if (!m_clockChosen) SetDefaultSyncSource();
  if (m_state == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Read after Pause, so that the time spent pausing does not use up the start delay. Paused at
  // 2000 ms with the clock at 5000 ms, tStart is 5000 + 10 - 2000 = 3010 ms; at clock time 5010
  // the stream is back at 2000.
  REFERENCE_TIME now = 0;
  if (m_pClock) m_pClock->GetTime(&now);
  // The stream goes on where the pause left it.
  return Run(now + kRunStartDelay - m_pausedAt);
}

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  m_tStart = tStart;
  return ChangeState(State_Running, tStart);
}

STDMETHODIMP CFilterGraph::Pause() {
  CAutoLock lock(&m_lock);
  if (m_state == State_Paused) return S_OK;
  if (m_state == State_Running) {
    // Has to be read before ChangeState, while m_state still says Running.
    m_pausedAt = StreamTimeNow();
  } else {
    m_pausedAt = 0;
    // The event lock is taken inside m_lock; other code that needs both must keep this order. Only
    // a start from Stopped resets the completion count, so pausing a running graph keeps it.
    CAutoLock events(&m_eventLock);
    m_renderers = CountRenderers();
    m_completes = 0;
    m_completed.Reset();
  }
  return ChangeState(State_Paused, 0);
}

STDMETHODIMP CFilterGraph::Stop() {
  CAutoLock lock(&m_lock);
  if (m_state == State_Stopped) return S_OK;
  const HRESULT hr = ChangeState(State_Stopped, 0);
  m_pausedAt = 0;
  return hr;
}

STDMETHODIMP CFilterGraph::StopWhenReady() { return Stop(); }

// The graph answers the least settled state of its filters: still changing, or unable to cue.
STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  FILTER_STATE state;
  // A timeout of -1 turns into 0xFFFFFFFF, which is INFINITE.
  const HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &state);
  *pfs = state;
  return hr;
}

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  CAutoLock lock(&m_lock);
  *State = m_state;
  HRESULT result = S_OK;
  for (const Member& m : m_filters) {
    FILTER_STATE filterState;
    // The timeout applies to each filter in turn, so three filters and 100 ms may take 300 ms. An
    // intermediate state outranks a filter that cannot cue, and a failure ends the query at once.
    const HRESULT hr = m.filter->GetState(dwMilliSecsTimeout, &filterState);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
    else if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
  }
  return result;
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // Adding before releasing keeps the clock alive when the same one is set again.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  m_clockChosen = TRUE;
  for (const Member& m : m_filters) m.filter->SetSyncSource(pClock);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pClock = m_pClock;
  // The caller must release the clock; with none set it gets null and still S_OK.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

// The machine's clock: no filter here offers one of its own.
STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
  HRESULT hr = S_OK;
  CUnknown* clock = CSystemClock::CreateInstance(nullptr, &hr);
  IReferenceClock* reference = nullptr;
  clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&reference));
  hr = SetSyncSource(reference);
  // The graph has taken its own reference by now. If it refused, it keeps its former clock.
  reference->Release();
  return hr;
}
