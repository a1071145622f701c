/*
 * Answers seeking and position calls by finding the pin connected to m_pPin, forwarding the call
 * to it and releasing it again, so no peer is kept between calls. The renderer variant also stores
 * the media times last registered, guarded by m_PositionLock, and answers the current position
 * from them while m_bReset is FALSE; otherwise it falls back to the peer. Samples, explicit times
 * and the end of the stream set that position, and ResetMediaTime clears it. CreatePosPassThru
 * builds either kind for aggregation.
 */
#include "DirectShow/BaseClasses/PosPassThru.h"


namespace {
constexpr double kUnitsPerSecond = static_cast<double>(UNITS);
}

CPosPassThru::CPosPassThru(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin) {
  // The error can only be reported through phr. An object made with a null pin must be dropped,
  // since the forwarding methods use m_pPin without testing it.
  if (!pPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Queries the pin at the other end of the connection. Failures are folded into two codes:
// VFW_E_NOT_CONNECTED without a connection and E_NOTIMPL when the interface is missing. The
// interface in *out carries its own reference, so the connected pin can be released here, and the
// caller releases *out.
template <class Interface>
static HRESULT PeerInterface(IPin* pin, REFIID iid, Interface** out) {
  *out = nullptr;
  IPin* connected = nullptr;
  if (FAILED(pin->ConnectedTo(&connected))) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = connected->QueryInterface(iid, reinterpret_cast<void**>(out));
  connected->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) { return PeerInterface(m_pPin, IID_IMediaPosition, ppMP); }

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) { return PeerInterface(m_pPin, IID_IMediaSeeking, ppMS); }

// Each call goes to the upstream filter's IMediaSeeking.
#define PASS_SEEKING(call)                 \
  IMediaSeeking* peer = nullptr;           \
  HRESULT hr = GetPeerSeeking(&peer);      \
  if (FAILED(hr)) return hr;               \
  hr = peer->call;                         \
  peer->Release();                         \
  return hr

// The macro declares locals and returns, so it has to be the whole body of a method. When no peer
// is found, its error is returned and the output arguments stay untouched.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCapabilities) { PASS_SEEKING(GetCapabilities(pCapabilities)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCapabilities) { PASS_SEEKING(CheckCapabilities(pCapabilities)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat) { PASS_SEEKING(IsFormatSupported(pFormat)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat) { PASS_SEEKING(QueryPreferredFormat(pFormat)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat) { PASS_SEEKING(GetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) { PASS_SEEKING(IsUsingTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat) { PASS_SEEKING(SetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration) { PASS_SEEKING(GetDuration(pDuration)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop) { PASS_SEEKING(GetStopPosition(pStop)); }
// CRendererPosPassThru overrides this and comes back here only when it has no registered time.
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) { PASS_SEEKING(GetCurrentPosition(pCurrent)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  PASS_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
// Forwarding a seek leaves a renderer's registered times as they are; they change only with the
// next registration, EOS or ResetMediaTime.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  PASS_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) { PASS_SEEKING(GetPositions(pCurrent, pStop)); }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  PASS_SEEKING(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CPosPassThru::SetRate(double dRate) { PASS_SEEKING(SetRate(dRate)); }
STDMETHODIMP CPosPassThru::GetRate(double* pdRate) { PASS_SEEKING(GetRate(pdRate)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* pllPreroll) { PASS_SEEKING(GetPreroll(pllPreroll)); }

#undef PASS_SEEKING

// Each call goes to the upstream filter's IMediaPosition.
#define PASS_POSITION(call)             \
  IMediaPosition* peer = nullptr;       \
  HRESULT hr = GetPeer(&peer);          \
  if (FAILED(hr)) return hr;            \
  hr = peer->call;                      \
  peer->Release();                      \
  return hr

// A count of 0 tells IDispatch clients there is no type information, in line with the E_NOTIMPL
// answers of the other IDispatch methods.
STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength) { PASS_POSITION(get_Duration(plength)); }
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime) { PASS_POSITION(put_CurrentPosition(llTime)); }
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) { PASS_POSITION(get_CurrentPosition(pllTime)); }
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime) { PASS_POSITION(get_StopTime(pllTime)); }
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime) { PASS_POSITION(put_StopTime(llTime)); }
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime) { PASS_POSITION(get_PrerollTime(pllTime)); }
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME llTime) { PASS_POSITION(put_PrerollTime(llTime)); }
STDMETHODIMP CPosPassThru::put_Rate(double dRate) { PASS_POSITION(put_Rate(dRate)); }
STDMETHODIMP CPosPassThru::get_Rate(double* pdRate) { PASS_POSITION(get_Rate(pdRate)); }
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward) { PASS_POSITION(CanSeekForward(pCanSeekForward)); }
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) { PASS_POSITION(CanSeekBackward(pCanSeekBackward)); }

#undef PASS_POSITION

CRendererPosPassThru::CRendererPosPassThru(const char* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin) {}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
  LONGLONG start = 0, end = 0;
  CAutoLock lock(&m_PositionLock);
  // A sample without media times invalidates the earlier ones, so that the next position query
  // goes upstream instead of repeating an old value. The caller still gets S_OK, as this is no
  // failure.
  if (pMediaSample->GetMediaTime(&start, &end) != S_OK) {
    m_bReset = TRUE;
    return S_OK;
  }
  m_StartMedia = start;
  m_EndMedia = end;
  m_bReset = FALSE;
  return S_OK;
}

// For callers that have times but no sample. The pair is stored as given, with no check that the
// start precedes the end.
HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
  CAutoLock lock(&m_PositionLock);
  m_StartMedia = StartTime;
  m_EndMedia = EndTime;
  m_bReset = FALSE;
  return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime() {
  CAutoLock lock(&m_PositionLock);
  m_StartMedia = m_EndMedia = 0;
  // This flag is what invalidates the position; 0 by itself would be a legitimate media time.
  m_bReset = TRUE;
  return S_OK;
}

HRESULT CRendererPosPassThru::EOS() {
  LONGLONG stop = 0;
  // Asked before the lock is taken, so that m_PositionLock is not held during a call into another
  // filter.
  const HRESULT hr = GetStopPosition(&stop);
  CAutoLock lock(&m_PositionLock);
  if (SUCCEEDED(hr)) {
    // Start and end both become the stop position: with a stop of 90,000,000, GetCurrentPosition
    // reports 90,000,000 from here on, until another registration or a reset.
    m_StartMedia = m_EndMedia = stop;
    m_bReset = FALSE;
  } else {
    // With no stop position to be had, the registered times are dropped and position queries go
    // upstream.
    m_bReset = TRUE;
  }
  return S_OK;
}

// Either pointer may be null when only one value is wanted. Reading under the lock keeps start and
// end from the same registration.
HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
  CAutoLock lock(&m_PositionLock);
  if (m_bReset) return VFW_E_MEDIA_TIME_NOT_SET;
  if (pStartTime) *pStartTime = m_StartMedia;
  if (pEndTime) *pEndTime = m_EndMedia;
  return S_OK;
}

STDMETHODIMP CRendererPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  // The position is the start of the last registered range, not its end: after registering 400 to
  // 440 this gives 400.
  if (SUCCEEDED(GetMediaTime(pCurrent, nullptr))) return S_OK;
  // The class name is needed here; an unqualified call would dispatch to this override again and
  // never end.
  return CPosPassThru::GetCurrentPosition(pCurrent);
}

STDMETHODIMP CRendererPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  LONGLONG current = 0;
  // The registered value is taken as 100 ns units and turned into seconds, so 15,000,000 gives
  // 1.5.
  if (SUCCEEDED(GetMediaTime(&current, nullptr))) {
    *pllTime = static_cast<REFTIME>(current) / kUnitsPerSecond;
    return S_OK;
  }
  return CPosPassThru::get_CurrentPosition(pllTime);
}

STDAPI CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru) {
  if (!ppPassThru) return E_POINTER;
  *ppPassThru = nullptr;
  HRESULT hr = S_OK;
  CPosPassThru* passThru = bRenderer ? new CRendererPosPassThru("Renderer pass-through", pAgg, &hr, pPin)
                                     : new CPosPassThru("Pass-through", pAgg, &hr, pPin);
  // This is the null pPin case. No reference has been handed out yet, so the object is deleted
  // directly.
  if (FAILED(hr)) {
    delete passThru;
    return hr;
  }
  // This reference is the one the caller receives. The inner IUnknown is returned because the
  // outer object needs a way to reach this object's own interfaces without being sent back to
  // itself. The pin is not counted, so it has to outlive the pass-through.
  passThru->NonDelegatingAddRef();
  *ppPassThru = passThru->NonDelegatingUnknown();
  return S_OK;
}
