/*
 * Negotiates the capture pin's compressed video type and buffers, and sends samples downstream
 * through an output queue. GetMediaType builds the one offered type from the filter's current
 * format and parameters, and DecideBufferSize asks for buffers of the size that type announces.
 * Active creates the queue before the base class starts the worker thread, and Inactive ends the
 * worker before deleting the queue; between the two, the Deliver methods forward to it.
 * Negotiation, start and stop hold the filter's state lock, while FillBuffer takes the pin's own
 * lock.
 */
#include "LumoCapturePin.h"

#include <cstring>
#include <new>

#include "DirectShow/BaseClasses/MType.h"
#include "DirectShow/Uuids.h"
#include "LumoCaptureFilter.h"

CLumoCapturePin::CLumoCapturePin(HRESULT* phr, CLumoCaptureFilter* filter, LPCWSTR name)
    : CSourceStream("Lumo capture pin", phr, filter, name), m_pCaptureFilter(filter) {}

CLumoCapturePin::~CLumoCapturePin() { delete m_pOutputQueue; }

STDMETHODIMP CLumoCapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_IAMCrossbar) return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
  if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  if (riid == IID_IAMVideoCompression) return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// Media type and allocator
// ---------------------------------------------------------------------------------------------

HRESULT CLumoCapturePin::CheckMediaType(const CMediaType*) {
  CAutoLock lock(m_pFilter->pStateLock());
  return S_OK;
}

HRESULT CLumoCapturePin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  // A type without a format block is turned away before the base class stores it, so the pin keeps
  // its former type.
  if (!pmt->Format()) return E_INVALIDARG;
  return CSourceStream::SetMediaType(pmt);
}

// Bytes become bits per second: 8 bits times the 10000000 units of 100 ns in a second give the
// factor 80000000. With 40000 bytes and a frame time of 400000 (25 frames a second) the result is
// 8000000. The product needs 64 bits, and a frame time of zero or less gives 0 instead of a
// division by zero.
DWORD CLumoCapturePin::BitRateForFieldSize(const VIDEOINFOHEADER& vih, DWORD size) {
  if (vih.AvgTimePerFrame <= 0) return 0;
  return static_cast<DWORD>(static_cast<LONGLONG>(size) * 80000000LL / vih.AvgTimePerFrame);
}

HRESULT CLumoCapturePin::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return E_OUTOFMEMORY;
  std::memset(vih, 0, sizeof(*vih));
  const CLumoCaptureFilter& f = *m_pCaptureFilter;
  const BITMAPINFOHEADER& header = f.m_format.bmiHeader;
  vih->rcSource = {0, 0, header.biWidth, header.biHeight};
  vih->rcTarget = vih->rcSource;
  vih->AvgTimePerFrame = m_avgTimePerFrame;
  DWORD size = f.m_params.Params.MaxFrameBytes;
  // With two fields in a sample the rate counts the limit twice: 20000 bytes become 40000.
  if (f.m_fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) size *= 2;
  vih->dwBitRate = BitRateForFieldSize(*vih, size);
  BITMAPINFOHEADER& b = vih->bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = header.biWidth;
  b.biHeight = header.biHeight;
  b.biPlanes = 1;
  b.biBitCount = 24;
  b.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  b.biSizeImage = LUMO_SAMPLE_SIZE;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_MJPG);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetVariableSize();
  return S_OK;
}

HRESULT CLumoCapturePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  ALLOCATOR_PROPERTIES wanted = *pRequest;
  wanted.cBuffers = LUMO_SAMPLE_BUFFERS;
  wanted.cbBuffer = LUMO_SAMPLE_SIZE;
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = pAlloc->SetProperties(&wanted, &granted);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than asked; buffers smaller than the announced
  // biSizeImage are refused.
  return granted.cbBuffer < LUMO_SAMPLE_SIZE ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------------------------

HRESULT CLumoCapturePin::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  if (!m_pOutputQueue) {
    HRESULT hr = S_OK;
    // TRUE, FALSE lets the queue decide by itself whether it needs a thread, depending on whether
    // the downstream pin may block; the batch size of 1 passes samples on without collecting
    // several.
    m_pOutputQueue = new (std::nothrow)
        COutputQueue(GetConnected(), &hr, TRUE, FALSE, 1, FALSE, LUMO_QUEUE_LIST_SIZE, THREAD_PRIORITY_NORMAL);
    if (!m_pOutputQueue) return E_OUTOFMEMORY;
    // The constructor reports its failure only through hr, so a non-null pointer is not enough.
    if (FAILED(hr)) {
      delete m_pOutputQueue;
      m_pOutputQueue = nullptr;
      return hr;
    }
  }
  return CSourceStream::Active();
}

// The worker stops before its queue goes: it may be delivering into it.
HRESULT CLumoCapturePin::Inactive() {
  // The base class waits for the worker's end while this lock is held, so the worker must not wait
  // for the state lock.
  CAutoLock lock(m_pFilter->pStateLock());
  const HRESULT hr = CSourceStream::Inactive();
  delete m_pOutputQueue;
  m_pOutputQueue = nullptr;
  return hr;
}

HRESULT CLumoCapturePin::Deliver(IMediaSample* pSample) {
  if (!m_pOutputQueue) return S_OK;
  // Receive uses up one reference and the caller still releases its own, so the queue needs this
  // extra one.
  pSample->AddRef();
  return m_pOutputQueue->Receive(pSample);
}

HRESULT CLumoCapturePin::DeliverEndOfStream() {
  // Sent through the queue, the end of stream stays behind the samples already waiting there.
  if (m_pOutputQueue) m_pOutputQueue->EOS();
  return S_OK;
}

HRESULT CLumoCapturePin::DeliverBeginFlush() {
  if (m_pOutputQueue) m_pOutputQueue->BeginFlush();
  return S_OK;
}

HRESULT CLumoCapturePin::DeliverEndFlush() {
  if (m_pOutputQueue) m_pOutputQueue->EndFlush();
  return S_OK;
}

HRESULT CLumoCapturePin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_pOutputQueue) m_pOutputQueue->NewSegment(tStart, tStop, dRate);
  return S_OK;
}

HRESULT CLumoCapturePin::FillBuffer(IMediaSample* pSample) {
  CAutoLock lock(&m_pinLock);
  return m_pCaptureFilter->StampSample(pSample);
}
