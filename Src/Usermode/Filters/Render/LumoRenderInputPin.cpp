/*
 * Turns the samples and stream events that arrive from upstream into calls on the playback filter.
 * An accepted video sample is rendered on the upstream thread, sets m_sampleArrived and then waits
 * at m_runGate, which is how a pause holds the stream back. Active closes that gate; Run, Inactive
 * and BeginFlush open it. The base class keeps two flags of its own, so that an end of stream
 * reached during a pause is reported when the graph runs.
 */
#include "LumoRenderInputPin.h"

#include <cstring>

#include "DirectShow/Control.h"
#include "DirectShow/Uuids.h"
#include "LumoRenderFilter.h"
#include "LumoRenderPosPassThru.h"
#include "LumoRenderPreviewPin.h"
#include "PlayRoad.h"

// ---------------------------------------------------------------------------------------------
// CLumoEosInputPin
// ---------------------------------------------------------------------------------------------

CLumoEosInputPin::CLumoEosInputPin(const char* name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                                   LPCWSTR pinName)
    : CBaseInputPin(name, filter, lock, phr, pinName) {}

HRESULT CLumoEosInputPin::Active() {
  m_eosSeen = FALSE;
  m_completeSent = FALSE;
  return CBaseInputPin::Active();
}

HRESULT CLumoEosInputPin::Run(REFERENCE_TIME) {
  m_completeSent = FALSE;
  // An end of stream that came while paused was recorded but not reported, so it is reported here.
  // Clearing m_completeSent first also lets a graph that is paused and run again after the end
  // complete once more.
  if (m_eosSeen) SendComplete();
  return S_OK;
}

STDMETHODIMP CLumoEosInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  // An end that CheckStreaming refuses, as during a flush, is not recorded. The exchange lets the
  // first call go on; a repeat before the next flush or activation returns here without a second
  // report.
  if (hr != S_OK || m_eosSeen.exchange(TRUE)) return hr;
  FILTER_STATE state = State_Stopped;
  m_pFilter->GetState(0, &state);
  if (state == State_Running) SendComplete();
  return hr;
}

STDMETHODIMP CLumoEosInputPin::EndFlush() {
  {
    CAutoLock lock(m_pLock);
    // Both flags are cleared before the base accepts samples again, so the stream after the flush
    // can end and be reported anew.
    m_eosSeen = FALSE;
    m_completeSent = FALSE;
  }
  return CBaseInputPin::EndFlush();
}

void CLumoEosInputPin::SendComplete() {
  if (m_completeSent.exchange(TRUE)) return;
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// ---------------------------------------------------------------------------------------------
// CLumoRenderInputPin
// ---------------------------------------------------------------------------------------------

CLumoRenderInputPin::CLumoRenderInputPin(HRESULT* phr, CLumoRenderFilter* filter, LONG index, LPCWSTR name)
    : CLumoEosInputPin("Lumo render input pin", filter, filter->pStateLock(), phr, name),
      m_index(index),
      m_pRenderFilter(filter) {
  if (!m_sampleArrived || !m_runGate) *phr = E_OUTOFMEMORY;
}

CLumoRenderInputPin::~CLumoRenderInputPin() = default;

STDMETHODIMP CLumoRenderInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMCrossbar) return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
  return CLumoEosInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CLumoRenderInputPin::Active() {
  // Closed before the base activates the pin, so that the first sample is shown and its thread is
  // then held.
  m_runGate.Reset();
  return CLumoEosInputPin::Active();
}

HRESULT CLumoRenderInputPin::Inactive() {
  // Opened first, because the upstream thread may still be waiting in Receive and a stop has to
  // let it out.
  m_runGate.Set();
  return CLumoEosInputPin::Inactive();
}

HRESULT CLumoRenderInputPin::Run(REFERENCE_TIME tStart) {
  m_runGate.Set();
  return CLumoEosInputPin::Run(tStart);
}

HRESULT CLumoRenderInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!IsVideo()) return S_FALSE;
  // The length is tested before the header is read. SetMediaType repeats none of these tests and
  // relies on them when it copies the header.
  if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo || !pmt->Format() ||
      pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return S_FALSE;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  return vih->bmiHeader.biCompression == MAKEFOURCC('M', 'J', 'P', 'G') ? S_OK : S_FALSE;
}

HRESULT CLumoRenderInputPin::SetMediaType(const CMediaType* pmt) {
  CLumoEosInputPin::SetMediaType(pmt);
  if (!IsVideo()) return S_OK;
  CLumoRenderFilter& f = *m_pRenderFilter;
  // Samples are played under this same lock, so none of them meets a half-changed format or
  // parameter block.
  CAutoLock road(&f.m_roadLock);
  std::memset(&f.m_format, 0, sizeof(f.m_format));
  std::memcpy(&f.m_format.bmiHeader, &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader,
              sizeof(BITMAPINFOHEADER));
  // Without a frame to look at, the field order is the untagged one until the first frame.
  ComputePlayGeometry(&f.m_params, &f.m_format.bmiHeader, &f.m_fieldOrder, nullptr, 1, TRUE);
  return S_OK;
}

STDMETHODIMP CLumoRenderInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CLumoEosInputPin::Receive(pSample);
  // The base answers S_FALSE during a flush. Only S_OK goes on, so a refused sample is neither
  // shown nor counted as cued.
  if (hr != S_OK) return hr;
  // Set once the frame is out, so that a paused graph counts as cued when its picture shows.
  if (IsVideo()) m_pRenderFilter->RenderSample(pSample, &m_slotPosition);
  m_sampleArrived.Set();
  if (!IsVideo()) return hr;
  // Run, Stop (Inactive) and a flush open the gate, so this cannot outlast the pause.
  m_runGate.Wait(INFINITE);
  return hr;
}

STDMETHODIMP CLumoRenderInputPin::EndOfStream() {
  if (IsVideo()) {
    // The order matters: the queued frames are shown while playback still runs, and only then is
    // it stopped. The preview's end of stream follows, ahead of the completion report to the
    // graph.
    m_pRenderFilter->PlayOutQueuedFrames();
    m_pRenderFilter->StopPlayback();
    if (CLumoRenderPreviewPin* preview = m_pRenderFilter->PreviewPin()) preview->DeliverEndOfStream();
  }
  // The base reports the stream's completion, once; a second report of the same stream would
  // complete a graph whose other renderers are still playing.
  CLumoEosInputPin::EndOfStream();
  // An ended stream is as cued as a shown frame: a GetState or seek waiting for one goes on.
  if (EndOfStreamSeen()) m_sampleArrived.Set();
  return S_OK;
}

STDMETHODIMP CLumoRenderInputPin::BeginFlush() {
  // The base refuses samples from here on. Were the gate opened before this, the released thread
  // could bring in another old sample.
  const HRESULT hr = CLumoEosInputPin::BeginFlush();
  m_runGate.Set();
  if (IsVideo())
    if (CLumoRenderPreviewPin* preview = m_pRenderFilter->PreviewPin()) preview->BeginFlush();
  // The frame shown before the flush no longer counts as cued; a paused seek or GetState has to
  // wait for a new one.
  m_sampleArrived.Reset();
  return hr;
}

STDMETHODIMP CLumoRenderInputPin::EndFlush() {
  const HRESULT hr = CLumoEosInputPin::EndFlush();
  if (IsVideo()) {
    if (CLumoRenderPreviewPin* preview = m_pRenderFilter->PreviewPin()) preview->EndFlush();
    // Forgets the media times of the last sample before the flush, so they are not reported as the
    // new position.
    if (CLumoRenderPosPassThru* passThru = m_pRenderFilter->PassThru()) passThru->ResetMediaTime();
  }
  m_runGate.Reset();
  return hr;
}
