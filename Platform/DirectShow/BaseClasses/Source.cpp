/*
 * Implements a source filter whose output pins each produce data on a thread of their own. A pin
 * enters the filter's array when constructed and leaves it when destroyed, and its place there
 * gives its id. Activating a connected pin prepares the allocator, starts the worker and sends it
 * an init and then a pause command; the worker then gets, fills and delivers samples until a
 * command, the end of the data or a failure stops it. Filter and pins share the filter's state
 * lock. The worker's loops do not take it themselves, because Inactive holds it while waiting for
 * the worker.
 */
#include "DirectShow/BaseClasses/Source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DirectShow/Control.h"
#include "Win/Strings.h"

// ---------------------------------------------------------------------------------------------
// CSource
// ---------------------------------------------------------------------------------------------

CSource::CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

// The base is constructed before m_cStateLock, so at this point it may keep the lock's address but
// must not enter the lock.
CSource::CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid) : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

// The pins are the derived filter's to delete; each takes itself off the array as it goes.
CSource::~CSource() {
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  // The array comes from realloc, hence free and not delete[]; it is null if no pin was ever
  // added, which free accepts.
  std::free(m_paStreams);
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  return n >= 0 && n < m_iPins ? m_paStreams[n] : nullptr;
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  // The result goes to a temporary first: when realloc fails, the old array is still valid and
  // still owned by m_paStreams.
  auto* grown = static_cast<CSourceStream**>(std::realloc(m_paStreams, sizeof(CSourceStream*) * (m_iPins + 1)));
  if (!grown) return E_OUTOFMEMORY;
  m_paStreams = grown;
  m_paStreams[m_iPins++] = pStream;
  // The version change tells pin enumerators already handed out that their view of the pins is out
  // of date.
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (m_paStreams[i] != pStream) continue;
    // Closes the gap and keeps the order. With 4 pins and i = 1, 4 - 1 - 1 = 2 pointers move down,
    // and those pins' numbers, and so their ids, drop by one.
    std::memmove(&m_paStreams[i], &m_paStreams[i + 1], sizeof(CSourceStream*) * (m_iPins - i - 1));
    --m_iPins;
    IncrementPinVersion();
    return S_OK;
  }
  return S_FALSE;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  // The cast is needed for the comparison: IPin is one of several bases of a stream, so its
  // address may differ from the stream's.
  for (int i = 0; i < m_iPins; ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i + 1;
  return -1;
}

// Pins are found by their ids: "1", "2", ... in pin order.
STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  // "3" leads to GetPin(2). Text without a leading number gives 0, so GetPin(-1) returns null and
  // the id is not found.
  const int number = std::atoi(WinStrings::Narrow(Id).c_str());
  CBasePin* pin = GetPin(number - 1);
  if (!pin) {
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
}

// ---------------------------------------------------------------------------------------------
// CSourceStream
// ---------------------------------------------------------------------------------------------

CSourceStream::CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  // The filter is held as a plain pointer without a reference, so it must not be null and must
  // outlive the pin, whose destructor calls RemovePin on it.
  const HRESULT hr = m_pFilter->AddPin(this);
  if (phr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
  const int number = m_pFilter->FindPinNumber(static_cast<IPin*>(this));
  if (number < 1) return VFW_E_NOT_FOUND;
  return AMGetWideString(WinStrings::Widen(std::to_string(number)).c_str(), Id);
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;  // already streaming
  // An unconnected pin succeeds without a thread, so the filter can run with only some of its
  // outputs in use.
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // The order matters: the allocator is ready before the worker asks for a sample, and CMD_INIT
  // goes first because ThreadProc rejects other commands until it arrives. Pause then starts the
  // sample loop.
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) return hr;
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommitting first frees a worker blocked in GetDeliveryBuffer to see the stop.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  // Stop ends the sample loop, Exit ends the command loop, and Close waits for the thread itself.
  // If the sample loop has already ended, ThreadProc answers the stop directly.
  if (ThreadExists()) {
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    // Even a refused command is answered, since CallWorker blocks until the worker replies.
    if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  Command cmd;
  do {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
      case CMD_STOP:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // The reply comes before the loop, which may run for the whole stream; otherwise Pause,
        // called from Active under the state lock, would block all that time.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (cmd != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  Command com;
  OnThreadStartPlay();
  do {
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        Sleep(1);
        continue;  // the allocator is decommitted: the stop request is on its way
      }
      hr = FillBuffer(pSample);
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        // Downstream refused the sample (stopping, flushing or failed): wait for a command.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        // The unfilled sample goes back to the allocator undelivered. After the end-of-stream the
        // worker returns to ThreadProc and waits there for the next command.
        pSample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        DeliverEndOfStream();
        // The end-of-stream lets downstream filters finish, while the event carries the error code
        // to the filter graph.
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // Run and pause change nothing while samples already flow, so they are just acknowledged.
    // CMD_STOP gets no reply here: this relies on a request staying pending until it is answered,
    // so that ThreadProc takes it again and replies.
    if (com == CMD_RUN || com == CMD_PAUSE)
      Reply(S_OK);
    else if (com != CMD_STOP)
      Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_STOP);
  return S_FALSE;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  GetMediaType(&mt);
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  // This is a success code, so callers must compare with S_OK; SUCCEEDED alone would take position
  // 1 for a filled-in type.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}
