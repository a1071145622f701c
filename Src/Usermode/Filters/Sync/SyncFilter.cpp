// CSyncFilter: construction of the four pins and the state changes.
#include "SyncFilter.h"

#include <new>

// Builds the synchronisation filter around two input and two output pins and ties the halting of
// the video to the filter's state changes. A failed allocation or pin constructor leaves a failure
// code in hr, and the half-built filter is deleted, so the caller gets either a complete object or
// null. Stopping sets the halt event, pausing from the stopped state clears it, and running
// restarts the delivery counters.
CUnknown* CSyncFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CSyncFilter(pUnk, &hr);
  if (!filter) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete filter;
    filter = nullptr;
  }
  if (phr) *phr = hr;
  return filter;
}

CSyncFilter::CSyncFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter("Sync filter", pUnk, &m_FilterLock, CLSID_SyncFilter) {
  // Each pin is made only if the one before it exists. The members start as null, so after a
  // failure the rest stay null and can still be deleted.
  m_pVideoInput = new (std::nothrow) CSyncInputPin("Sync video input", this, phr, u"Video Input", SYNC_VIDEO);
  if (m_pVideoInput)
    m_pAudioInput = new (std::nothrow) CSyncInputPin("Sync audio input", this, phr, u"Audio Input", SYNC_AUDIO);
  if (m_pAudioInput)
    m_pVideoOutput = new (std::nothrow) CSyncOutputPin("Sync video output", this, phr, u"Video Output", SYNC_VIDEO);
  if (m_pVideoOutput)
    m_pAudioOutput = new (std::nothrow) CSyncOutputPin("Sync audio output", this, phr, u"Audio Output", SYNC_AUDIO);
  if (m_pAudioOutput) return;
  // The pins already made go with the filter's destructor.
  *phr = E_OUTOFMEMORY;
}

CSyncFilter::~CSyncFilter() {
  delete m_pAudioOutput;
  delete m_pVideoOutput;
  delete m_pAudioInput;
  delete m_pVideoInput;
}

STDMETHODIMP CSyncFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CSyncFilter::GetPin(int n) {
  switch (n) {
    case 0:
      return m_pVideoInput;
    case 1:
      return m_pAudioInput;
    case 2:
      return m_pVideoOutput;
    case 3:
      return m_pAudioOutput;
    default:
      return nullptr;
  }
}

STDMETHODIMP CSyncFilter::Stop() {
  m_VideoHalted.Set();  // before the lock: an audio thread waiting for the video ends its wait
  return CBaseFilter::Stop();
}

STDMETHODIMP CSyncFilter::Pause() {
  CAutoLock lock(&m_FilterLock);
  // A pause from running leaves the event as it is, so a video that has already ended still does
  // not hold the audio up.
  if (m_State == State_Stopped) m_VideoHalted.Reset();  // a new stream: the video may come again
  return CBaseFilter::Pause();
}

STDMETHODIMP CSyncFilter::Run(REFERENCE_TIME tStart) {
  {
    CAutoLock lock(&m_RetimeLock);
    m_VideoFramesDelivered = 0;
    m_AudioFramesDelivered = 0;
    m_RepeatCount = 0;
  }
  return CBaseFilter::Run(tStart);
}
