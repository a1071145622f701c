/*
 * Negotiates the preview pin's uncompressed type, sizes its buffers, stamps its samples and
 * answers the stream configuration and control interfaces. The picture's size and pixel format
 * live in the filter's parameter block: SetMediaType writes the chosen pixel format there and has
 * the window recomputed, and CheckMediaType, GetMediaType and DecideBufferSize read the result.
 * The type must therefore be set before the buffers are sized, as it is during a DirectShow
 * connection. Those methods hold the filter's state lock, whereas stamping and the stream control
 * record use the pin's own lock.
 */
#include "LumoPreviewPin.h"

#include <cstring>

#include "DirectShow/BaseClasses/MType.h"
#include "DirectShow/Uuids.h"
#include "LumoCaptureFilter.h"
#include "PinControls.h"
#include "PreviewCopy.h"
#include "PreviewTypes.h"

CLumoPreviewPin::CLumoPreviewPin(HRESULT* phr, CLumoCaptureFilter* filter, LPCWSTR name)
    : CSourceStream("Lumo preview pin", phr, filter, name), m_pCaptureFilter(filter) {
  CAutoLock lock(&m_pinLock);
  // The semaphore belongs to this pin but is kept in the filter. It starts at 0, so the first wait
  // blocks, and its maximum of 1 means that several wakes before a wait count as one.
  filter->m_previewSemaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
}

// The pin writes into the filter here, so the filter's members must still exist when the pin is
// destroyed. Clearing the handle keeps a closed one from being used, and the check covers a
// semaphore that could not be created.
CLumoPreviewPin::~CLumoPreviewPin() {
  CAutoLock lock(&m_pinLock);
  if (m_pCaptureFilter->m_previewSemaphore) CloseHandle(m_pCaptureFilter->m_previewSemaphore);
  m_pCaptureFilter->m_previewSemaphore = nullptr;
}

STDMETHODIMP CLumoPreviewPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// Media type and allocator
// ---------------------------------------------------------------------------------------------

HRESULT CLumoPreviewPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  const LumoModeParams& p = m_pCaptureFilter->m_params.Params;
  return CheckPreviewType(pmt, static_cast<LONG>(p.OverlayWindowWidth), static_cast<LONG>(p.OverlayWindowHeight));
}

HRESULT CLumoPreviewPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  // The lookup comes first, so an unknown subtype leaves the filter's parameters untouched.
  const PreviewType* t = PreviewTypeOf(*pmt->Subtype());
  if (!t) return E_INVALIDARG;
  LumoParamsBlock& params = m_pCaptureFilter->m_params;
  params.Params.OverlayPixelFormat = t->pixelFormat;
  params.Params.OverlayBitsPerPixel = t->bitsPerPixel;
  // The window depends on the parameters just written and must be recomputed before buffers are
  // sized from it.
  ComputePreviewWindow(&params, 1, params.Params.VideoInStandard);
  return CSourceStream::SetMediaType(pmt);
}

HRESULT CLumoPreviewPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  // Positions follow kPreviewTypes, so the table's order is the order in which types are offered.
  if (iPosition >= LUMO_PREVIEW_TYPES) return VFW_S_NO_MORE_ITEMS;
  const LumoModeParams& p = m_pCaptureFilter->m_params.Params;
  return PreviewMediaType(kPreviewTypes[iPosition], static_cast<LONG>(p.OverlayWindowWidth),
                          static_cast<LONG>(p.OverlayWindowHeight), m_avgTimePerFrame, pmt);
}

HRESULT CLumoPreviewPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  const LumoModeParams& p = m_pCaptureFilter->m_params.Params;
  // A picture the overlay mapping cannot hold would be read past its end.
  if (!OverlayHolds(PreviewGeometryOf(p), m_pCaptureFilter->m_overlayMap.Size)) return E_FAIL;
  const DWORD stride = PreviewBufferStride(p.OverlayBitsPerPixel, p.OverlayWindowWidth);
  ALLOCATOR_PROPERTIES wanted = *pRequest;
  wanted.cBuffers = LUMO_PREVIEW_BUFFERS;
  // The stride is in bytes: 240 lines with a stride of 640 need 153600 bytes.
  wanted.cbBuffer = static_cast<LONG>(p.OverlayWindowHeight * stride);
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = pAlloc->SetProperties(&wanted, &granted);
  if (FAILED(hr)) return hr;
  // A smaller grant could not hold a whole picture, so the connection fails instead.
  return granted.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CLumoPreviewPin::FillBuffer(IMediaSample* pSample) {
  CAutoLock lock(&m_pinLock);
  const REFERENCE_TIME start = m_pCaptureFilter->m_mediaStart.load() * m_avgTimePerFrame;
  REFERENCE_TIME end = start + m_avgTimePerFrame;
  // The setters take pointers to non-const times, hence the copy of start.
  REFERENCE_TIME mediaStart = start;
  pSample->SetMediaTime(&mediaStart, &end);
  pSample->SetTime(&mediaStart, &end);
  // An uncompressed picture depends on no other sample, so decoding can begin at any of them.
  pSample->SetSyncPoint(TRUE);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMStreamConfig
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoPreviewPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  // Validates the type but stores nothing. Readiness is tested before the pointer, so a filter
  // that is not ready answers E_UNEXPECTED even for a null type.
  CAutoLock lock(&m_pinLock);
  if (!m_pCaptureFilter->IsReady()) return E_UNEXPECTED;
  if (!pmt) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Video || !PreviewTypeOf(pmt->subtype) || pmt->formattype != FORMAT_VideoInfo)
    return E_INVALIDARG;
  return S_OK;  // the preview's size follows the capture format
}

STDMETHODIMP CLumoPreviewPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
  CAutoLock lock(&m_pinLock);
  return FormatOfPin(this, ppmt);
}

STDMETHODIMP CLumoPreviewPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  return StreamCapsCount(piCount, piSize);
}

STDMETHODIMP CLumoPreviewPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (!ppmt || !pSCC) return E_POINTER;
  // The type is the same for every index; the index matters only for the capabilities below. On
  // success the caller owns the type and must free it.
  const HRESULT hr = GetFormat(ppmt);
  if (FAILED(hr)) return hr;
  const VIDEO_STREAM_CONFIG_CAPS caps = PreviewStreamCaps(iIndex, m_pCaptureFilter->HasVpxDecoder(), m_avgTimePerFrame);
  // The caller's buffer must have the size GetNumberOfCapabilities reports. Copying bytes makes no
  // demand on its alignment.
  std::memcpy(pSCC, &caps, sizeof(caps));
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMStreamControl and IKsPropertySet
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoPreviewPin::StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) {
  CAutoLock lock(&m_pinLock);
  StreamControlStartAt(&m_streamControl, ptStart, dwCookie);
  return S_OK;
}

STDMETHODIMP CLumoPreviewPin::StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) {
  CAutoLock lock(&m_pinLock);
  StreamControlStopAt(&m_streamControl, ptStop, bSendExtra, dwCookie);
  return S_OK;
}

STDMETHODIMP CLumoPreviewPin::GetInfo(AM_STREAM_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(&m_pinLock);
  // The current time is derived from the frames counted, not from a clock: 100 frames of 400000
  // units are 40000000, or 4 seconds.
  StreamControlInfo(m_streamControl, static_cast<REFERENCE_TIME>(m_pCaptureFilter->m_framesCounted.load()) *
                                         m_avgTimePerFrame, pInfo);
  return S_OK;
}

STDMETHODIMP CLumoPreviewPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                  DWORD cbPropData, DWORD* pcbReturned) {
  return GetPinCategory(PIN_CATEGORY_PREVIEW, guidPropSet, dwPropID, pPropData, cbPropData, pcbReturned);
}

STDMETHODIMP CLumoPreviewPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  return QueryPinCategory(guidPropSet, dwPropID, pTypeSupport);
}
