#include "LumoPreviewPin.h"

#include <cstring>

#include "DirectShow/BaseClasses/MType.h"
#include "DirectShow/Uuids.h"
#include "LumoCaptureFilter.h"
#include "PinControls.h"
#include "PreviewCopy.h"

namespace {

struct PreviewType {
  const GUID* subtype;
  WORD bitCount;
  DWORD compression;
  DWORD pixelFormat;    // the overlay's code for it
  DWORD bitsPerPixel;   // the overlay's
  DWORD masks[3];       // red, green, blue of a BI_BITFIELDS type
};
const PreviewType kTypes[LUMO_PREVIEW_TYPES] = {
    {&MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), LUMO_OVERLAY_FORMAT_YUV422, 16, {}},
    {&MEDIASUBTYPE_RGB555, 16, BI_BITFIELDS, 1, 15, {0x7C00, 0x03E0, 0x001F}},
    {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 1, 16, {0xF800, 0x07E0, 0x001F}},
    {&MEDIASUBTYPE_RGB24, 24, BI_RGB, 2, 24, {}},
    {&MEDIASUBTYPE_RGB32, 32, BI_RGB, 3, 32, {}},
};

const PreviewType* TypeOf(const GUID& subtype) {
  for (const PreviewType& t : kTypes)
    if (*t.subtype == subtype) return &t;
  return nullptr;
}

// Capabilities: the 525-line one at index 0, the 625-line one at any other.
constexpr CapsShape kCaps525 = {{320, 240}, {160, 120}, AnalogVideo_NTSC_M,
                                  AnalogVideo_NTSC_M | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60};
constexpr CapsShape kCaps625 = {{384, 288}, {192, 144}, AnalogVideo_PAL_B | AnalogVideo_SECAM_B,
                                  AnalogVideo_PAL_B | AnalogVideo_SECAM_B | AnalogVideo_PAL_N};
constexpr int kCapsGranularity = 8;
constexpr LONG kCapsBitsPerPixel = 16;

}  // namespace

CLumoPreviewPin::CLumoPreviewPin(HRESULT* phr, CLumoCaptureFilter* filter, LPCWSTR name)
    : CSourceStream("Lumo preview pin", phr, filter, name), m_pCaptureFilter(filter) {
  CAutoLock lock(&m_pinLock);
  filter->m_previewSemaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
}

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
  if (!TypeOf(*pmt->Subtype()) || !pmt->Format() || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return E_INVALIDARG;
  const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  const LumoModeParams& p = m_pCaptureFilter->m_params.Params;
  if (b.biWidth != static_cast<LONG>(p.OverlayWindowWidth) || b.biHeight != static_cast<LONG>(p.OverlayWindowHeight))
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CLumoPreviewPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  const PreviewType* t = TypeOf(*pmt->Subtype());
  if (!t) return E_INVALIDARG;
  LumoParamsBlock& params = m_pCaptureFilter->m_params;
  params.Params.OverlayPixelFormat = t->pixelFormat;
  params.Params.OverlayBitsPerPixel = t->bitsPerPixel;
  ComputePreviewWindow(&params, 1, params.Params.VideoInStandard);
  return CSourceStream::SetMediaType(pmt);
}

HRESULT CLumoPreviewPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition >= LUMO_PREVIEW_TYPES) return VFW_S_NO_MORE_ITEMS;
  const PreviewType& t = kTypes[iPosition];
  const ULONG length = t.compression == BI_BITFIELDS ? LUMO_PREVIEW_FORMAT_BYTES : sizeof(VIDEOINFOHEADER);
  BYTE* format = pmt->AllocFormatBuffer(length);
  if (!format) return E_OUTOFMEMORY;
  std::memset(format, 0, length);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format);
  const LumoModeParams& p = m_pCaptureFilter->m_params.Params;
  const LONG width = static_cast<LONG>(p.OverlayWindowWidth), height = static_cast<LONG>(p.OverlayWindowHeight);
  vih->AvgTimePerFrame = m_avgTimePerFrame;
  vih->rcSource = {0, 0, width, height};
  vih->rcTarget = vih->rcSource;
  vih->dwBitRate = static_cast<DWORD>(t.bitCount * width * height);
  BITMAPINFOHEADER& b = vih->bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = width;
  b.biHeight = height;
  b.biPlanes = 1;
  b.biBitCount = t.bitCount;
  b.biCompression = t.compression;
  b.biSizeImage = static_cast<DWORD>(height * (t.bitCount / 8) * width);
  if (t.compression == BI_BITFIELDS) std::memcpy(format + sizeof(VIDEOINFOHEADER), t.masks, sizeof(t.masks));
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(t.subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetVariableSize();
  return S_OK;
}

HRESULT CLumoPreviewPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CAutoLock lock(m_pFilter->pStateLock());
  const LumoModeParams& p = m_pCaptureFilter->m_params.Params;
  // A picture the overlay mapping cannot hold would be read past its end.
  if (!OverlayHolds(PreviewGeometryOf(p), m_pCaptureFilter->m_overlayMap.Size)) return E_FAIL;
  const DWORD bytes = PreviewBytesPerPixel(p.OverlayBitsPerPixel) * p.OverlayWindowWidth;
  const DWORD stride = (bytes + LUMO_PREVIEW_STRIDE_ALIGN - 1) / LUMO_PREVIEW_STRIDE_ALIGN * LUMO_PREVIEW_STRIDE_ALIGN;
  ALLOCATOR_PROPERTIES wanted = *pRequest;
  wanted.cBuffers = LUMO_PREVIEW_BUFFERS;
  wanted.cbBuffer = static_cast<LONG>(p.OverlayWindowHeight * stride);
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = pAlloc->SetProperties(&wanted, &granted);
  if (FAILED(hr)) return hr;
  return granted.cbBuffer < wanted.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CLumoPreviewPin::FillBuffer(IMediaSample* pSample) {
  CAutoLock lock(&m_pinLock);
  const REFERENCE_TIME start = m_pCaptureFilter->m_mediaStart.load() * m_avgTimePerFrame;
  REFERENCE_TIME end = start + m_avgTimePerFrame;
  REFERENCE_TIME mediaStart = start;
  pSample->SetMediaTime(&mediaStart, &end);
  pSample->SetTime(&mediaStart, &end);
  pSample->SetSyncPoint(TRUE);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMStreamConfig
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoPreviewPin::SetFormat(AM_MEDIA_TYPE* pmt) {
  CAutoLock lock(&m_pinLock);
  if (!m_pCaptureFilter->IsReady()) return E_UNEXPECTED;
  if (!pmt) return E_POINTER;
  if (pmt->majortype != MEDIATYPE_Video || !TypeOf(pmt->subtype) || pmt->formattype != FORMAT_VideoInfo)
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
  const HRESULT hr = GetFormat(ppmt);
  if (FAILED(hr)) return hr;
  const CapsShape& shape = iIndex == 0 ? kCaps525 : kCaps625;
  VIDEO_STREAM_CONFIG_CAPS caps =
      CapsOfShape(shape, m_pCaptureFilter->HasVpxDecoder(), kCapsGranularity, m_avgTimePerFrame);
  caps.MinBitsPerSecond = caps.MaxBitsPerSecond = shape.full.cx * shape.full.cy * kCapsBitsPerPixel;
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
