/*
 * Runs a worker that sleeps until a frame is signalled and then copies the overlay mapping into a
 * media sample. SignalFrame touches only atomics and an event, so the playback side does not wait
 * for a slow downstream. Negotiation comes first: SetMediaType writes the chosen pixel format into
 * the filter's parameter block, DecideBufferSize sizes the buffers from it, and OnThreadStartPlay
 * takes the snapshot that FillBuffer copies by. Stopping needs both the m_leaving flag and the
 * event, since the worker may be anywhere in its loop.
 */
#include "LumoRenderPreviewPin.h"

#include <cstring>

#include "DirectShow/Uuids.h"
#include "LumoRenderFilter.h"
#include "PinControls.h"
#include "PreviewTypes.h"

CLumoRenderPreviewPin::CLumoRenderPreviewPin(HRESULT* phr, CLumoRenderFilter* filter, LPCWSTR name)
    : CSourceStream("Lumo render preview pin", phr, filter, name), m_pRenderFilter(filter) {
  // An error already in *phr is kept; the missing event is reported only when construction has
  // succeeded so far.
  if (SUCCEEDED(*phr) && !m_frameEvent) *phr = E_OUTOFMEMORY;
}

CLumoRenderPreviewPin::~CLumoRenderPreviewPin() = default;

STDMETHODIMP CLumoRenderPreviewPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (riid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------------------------

HRESULT CLumoRenderPreviewPin::Active() {
  // Must be cleared before the base class starts the worker, or a pin started again would still
  // see the last stop and end its stream at once.
  m_leaving = FALSE;
  return CSourceStream::Active();
}

// The flag outlives a frame event the worker may already have taken, so the worker always sees
// the stop.
HRESULT CLumoRenderPreviewPin::Inactive() {
  // The flag is set before the event so that a worker woken by it already reads TRUE. The base
  // call waits for the thread to end, so both must come before it.
  m_leaving = TRUE;
  m_frameEvent.Set();
  return CSourceStream::Inactive();
}

void CLumoRenderPreviewPin::SignalFrame() {
  // The times are zeroed before the event is set, so the woken worker stamps its sample 0 to 0.
  m_mediaStart = m_mediaStop = m_start = m_stop = 0;
  m_frameEvent.Set();
}

bool CLumoRenderPreviewPin::WaitForFrame() {
  while (!m_leaving) {
    // A timeout only leads back to the m_leaving test. The event is manual-reset, so it is reset
    // by hand, and several signals that arrive before the worker wakes give one sample.
    if (m_frameEvent.Wait(LUMO_RENDER_PREVIEW_WAIT_MS)) {
      m_frameEvent.Reset();
      return !m_leaving;
    }
  }
  return false;
}

HRESULT CLumoRenderPreviewPin::OnThreadStartPlay() {
  // The copies use this snapshot, so a later change to the parameter block does not alter the
  // picture layout until the thread starts playing again.
  m_geometry = PreviewGeometryOf(m_pRenderFilter->m_params.Params);
  return S_OK;
}

HRESULT CLumoRenderPreviewPin::FillBuffer(IMediaSample* pSample) {
  CAutoLock lock(&m_pinLock);
  // A stopping pin ends its stream; the worker then takes the stop.
  if (!WaitForFrame()) return S_FALSE;
  // The pause delay comes before the copy, so the sample gets the picture as it stands after the
  // 135 ms.
  if (m_pRenderFilter->IsPaused()) Sleep(LUMO_RENDER_PREVIEW_PAUSED_MS);

  BYTE* data = nullptr;
  const LumoOverlayMap& overlay = m_pRenderFilter->m_overlayMap;
  const auto* picture = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(overlay.UserAddress));
  // Both the mapping's size and the sample's size go into the copy as limits. A failure here makes
  // the base class loop end the stream with an error, unlike the S_FALSE above.
  if (FAILED(pSample->GetPointer(&data)) ||
      !CopyPreviewImage(m_geometry, picture, overlay.Size, data, static_cast<DWORD>(pSample->GetSize())))
    return E_UNEXPECTED;
  pSample->SetActualDataLength(static_cast<LONG>(PreviewImageBytes(m_geometry)));
  // Counts filled samples, whether or not downstream accepts them; GetInfo derives its clock from
  // this number.
  ++m_pRenderFilter->m_previewFrames;

  // SetMediaTime and SetTime take pointers to plain integers, so the atomics are read into locals
  // first.
  LONGLONG mediaStart = m_mediaStart, mediaStop = m_mediaStop;
  REFERENCE_TIME start = m_start, stop = m_stop;
  pSample->SetMediaTime(&mediaStart, &mediaStop);
  pSample->SetTime(&start, &stop);
  pSample->SetSyncPoint(TRUE);
  return S_OK;
}

// A refusing downstream never stops the worker.
HRESULT CLumoRenderPreviewPin::Deliver(IMediaSample* pSample) {
  // The base class loop ends on any result other than S_OK, which is why the real result is
  // dropped.
  CSourceStream::Deliver(pSample);
  return S_OK;
}

HRESULT CLumoRenderPreviewPin::DeliverEndOfStream() {
  m_frameEvent.Set();
  return CSourceStream::DeliverEndOfStream();
}

STDMETHODIMP CLumoRenderPreviewPin::BeginFlush() {
  m_frameEvent.Set();
  return DeliverBeginFlush();
}

STDMETHODIMP CLumoRenderPreviewPin::EndFlush() { return DeliverEndFlush(); }

// ---------------------------------------------------------------------------------------------
// Media type and allocator
// ---------------------------------------------------------------------------------------------

HRESULT CLumoRenderPreviewPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  const LumoModeParams& p = m_pRenderFilter->m_params.Params;
  return CheckPreviewType(pmt, static_cast<LONG>(p.OverlayWindowWidth), static_cast<LONG>(p.OverlayWindowHeight));
}

HRESULT CLumoRenderPreviewPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  // An unknown subtype is refused before the shared parameter block is touched. The preview window
  // is recomputed after the new depth is stored, and only then does the base class keep the type.
  const PreviewType* t = PreviewTypeOf(*pmt->Subtype());
  if (!t) return E_INVALIDARG;
  LumoParamsBlock& params = m_pRenderFilter->m_params;
  params.Params.OverlayPixelFormat = t->pixelFormat;
  params.Params.OverlayBitsPerPixel = t->bitsPerPixel;
  ComputePreviewWindow(&params, 1, params.Params.VideoOutStandard);
  return CSourceStream::SetMediaType(pmt);
}

HRESULT CLumoRenderPreviewPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  // VFW_S_NO_MORE_ITEMS is a success code that ends the enumeration, so callers must not test it
  // with SUCCEEDED alone.
  if (iPosition >= LUMO_PREVIEW_TYPES) return VFW_S_NO_MORE_ITEMS;
  const LumoModeParams& p = m_pRenderFilter->m_params.Params;
  return PreviewMediaType(kPreviewTypes[iPosition], static_cast<LONG>(p.OverlayWindowWidth),
                          static_cast<LONG>(p.OverlayWindowHeight), m_framePeriod, pmt);
}

HRESULT CLumoRenderPreviewPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  const LumoModeParams& p = m_pRenderFilter->m_params.Params;
  // A picture the overlay mapping cannot hold would be read past its end.
  if (!OverlayHolds(PreviewGeometryOf(p), m_pRenderFilter->m_overlayMap.Size)) return E_FAIL;
  // Alignment and prefix stay as downstream asked; only the count and the size are replaced.
  ALLOCATOR_PROPERTIES wanted = *pRequest;
  wanted.cBuffers = LUMO_RENDER_PREVIEW_BUFFERS;
  // One buffer holds a whole picture: 288 lines with a stride of 768 bytes need 221184 bytes.
  wanted.cbBuffer = static_cast<LONG>(p.OverlayWindowHeight * PreviewBufferStride(p.OverlayBitsPerPixel, p.OverlayWindowWidth));
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = pAlloc->SetProperties(&wanted, &granted);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, and a smaller buffer could not
  // take the picture.
  return granted.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMStreamConfig and IAMStreamControl
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoRenderPreviewPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  // Only checks the type and stores nothing, so a successful call leaves the pin's format as it
  // was.
  if (!pmt) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Video || !PreviewTypeOf(pmt->subtype) || pmt->formattype != FORMAT_VideoInfo)
    return E_INVALIDARG;
  return S_OK;  // the preview's size follows the output
}

STDMETHODIMP CLumoRenderPreviewPin::GetFormat(AM_MEDIA_TYPE** ppmt) { return FormatOfPin(this, ppmt); }

STDMETHODIMP CLumoRenderPreviewPin::GetNumberOfCapabilities(int* piCount, int* piSize) {
  return StreamCapsCount(piCount, piSize);
}

STDMETHODIMP CLumoRenderPreviewPin::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
  if (!ppmt || !pSCC) return E_POINTER;
  const HRESULT hr = GetFormat(ppmt);
  if (FAILED(hr)) return hr;
  // Both decoder bits are masked, so this is TRUE only when the VPX bit is set and the SAA7110 bit
  // is clear.
  const BOOL vpx = (m_pRenderFilter->BoardFlags() & (LUMO_DECODER_VPX | LUMO_DECODER_SAA7110)) == LUMO_DECODER_VPX;
  const VIDEO_STREAM_CONFIG_CAPS caps = PreviewStreamCaps(iIndex, vpx, m_framePeriod);
  std::memcpy(pSCC, &caps, sizeof(caps));
  return S_OK;
}

STDMETHODIMP CLumoRenderPreviewPin::StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) {
  if (!ptStart) return E_POINTER;
  // The record has its own lock because FillBuffer holds m_pinLock while it waits for a frame;
  // sharing that one would block callers for as long.
  CAutoLock lock(&m_controlLock);
  StreamControlStartAt(&m_streamControl, ptStart, dwCookie);
  return S_OK;
}

STDMETHODIMP CLumoRenderPreviewPin::StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) {
  if (!ptStop) return E_POINTER;
  CAutoLock lock(&m_controlLock);
  StreamControlStopAt(&m_streamControl, ptStop, bSendExtra, dwCookie);
  return S_OK;
}

STDMETHODIMP CLumoRenderPreviewPin::GetInfo(AM_STREAM_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock lock(&m_controlLock);
  // Stream time is the number of filled samples times the frame period: 50 samples at 400000 units
  // of 100 ns give 20000000, which is 2 seconds.
  const REFERENCE_TIME now = static_cast<REFERENCE_TIME>(m_pRenderFilter->m_previewFrames.load()) * m_framePeriod;
  StreamControlInfo(m_streamControl, now, pInfo);
  return S_OK;
}
