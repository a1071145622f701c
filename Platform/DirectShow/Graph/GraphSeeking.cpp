// Positions: IMediaSeeking and IMediaPosition of the graph go to the filters that seek
// (renderers first, as they pass them upstream); the current position is the graph's stream
// time when no filter answers it.
#include <cmath>

#include "DirectShow/Graph/FilterGraph.h"
#include "DirectShow/Uuids.h"

// Offers the call to the filters in DownstreamFirst order and stops at the first success, so later
// filters are not asked. If none succeeds, the result is the last failure other than E_NOTIMPL:
// answers of E_NOTIMPL, E_FAIL, E_NOTIMPL give E_FAIL. A plain E_NOTIMPL therefore means that no
// filter could be asked or that each one declined, and callers use it to choose a default.
template <typename Call>
HRESULT CFilterGraph::PassToSeekers(Call call) {
  // Held across the calls into the filters, so the list cannot change under the loop by way of
  // code that takes m_lock.
  CAutoLock lock(&m_lock);
  HRESULT result = E_NOTIMPL;
  for (IBaseFilter* filter : DownstreamFirst()) {
    IMediaSeeking* seeking = nullptr;
    if (FAILED(filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)))) continue;
    const HRESULT hr = call(seeking);
    // Drops the reference from QueryInterface before the result is looked at, so the early return
    // cannot leak it.
    seeking->Release();
    if (SUCCEEDED(hr)) return hr;
    if (hr != E_NOTIMPL) result = hr;
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = 0;
  const HRESULT hr = PassToSeekers([&](IMediaSeeking* s) { return s->GetCapabilities(pCapabilities); });
  *pCapabilities |= AM_SEEKING_CanGetCurrentPos;
  // A graph without a seeking filter still succeeds, because GetCurrentPosition can fall back on
  // the stream time; that is also why the flag above is added in each case.
  return hr == E_NOTIMPL ? S_OK : hr;
}

STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD have = 0;
  // The result is ignored: even after a failure, have holds the current-position flag that the
  // graph adds itself.
  GetCapabilities(&have);
  const DWORD wanted = *pCapabilities;
  *pCapabilities &= have;
  // If have is 0x8, a request for 0x9 is cut to 0x8 and gives S_FALSE, a request for 0x1 is cut to
  // 0 and gives E_FAIL, and a request for 0 gives S_OK.
  if (*pCapabilities == wanted) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

// Media time is the one format accepted by SetTimeFormat, so the current format and the preferred
// one are the same and no state is kept.
STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  return PassToSeekers([&](IMediaSeeking* s) { return s->GetDuration(pDuration); });
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  return PassToSeekers([&](IMediaSeeking* s) { return s->GetStopPosition(pStop); });
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  const HRESULT hr = PassToSeekers([&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); });
  // Any failure, not just E_NOTIMPL, leads to the stream time below, so a caller with a valid
  // pointer gets a position.
  if (SUCCEEDED(hr)) return hr;
  CAutoLock lock(&m_lock);
  *pCurrent = StreamTimeNow();
  return S_OK;
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // A null format stands for the current one, which is media time. With both sides in the same
  // format the value is copied unchanged.
  const bool targetOk = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool sourceOk = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!targetOk || !sourceOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

// Null pointers are let through on purpose: put_CurrentPosition and put_StopTime pass null for the
// side they leave alone, together with AM_SEEKING_NoPositioning.
STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  return PassToSeekers([&](IMediaSeeking* s) { return s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags); });
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (!pCurrent || !pStop) return E_POINTER;
  HRESULT hr = GetCurrentPosition(pCurrent);
  // The current position is already written when the stop position is asked for, so a failure of
  // the second call leaves *pCurrent filled in.
  if (FAILED(hr)) return hr;
  return GetStopPosition(pStop);
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return PassToSeekers([&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
  return PassToSeekers([&](IMediaSeeking* s) { return s->SetRate(dRate); });
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  const HRESULT hr = PassToSeekers([&](IMediaSeeking* s) { return s->GetRate(pdRate); });
  // Only the absence of an answer means normal speed. A real failure from a filter is passed on,
  // and *pdRate is not set here.
  if (hr == E_NOTIMPL) {
    *pdRate = 1.0;
    return S_OK;
  }
  return hr;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  return PassToSeekers([&](IMediaSeeking* s) { return s->GetPreroll(pllPreroll); });
}

namespace {
constexpr double kUnitsPerSecond = static_cast<double>(UNITS);
REFTIME Seconds(LONGLONG t) { return static_cast<REFTIME>(t) / kUnitsPerSecond; }
// Rounds to the nearest unit, because a plain cast would cut a product lying just under a whole
// number down by one. 2.5 s gives 25000000.
LONGLONG Units(REFTIME s) { return static_cast<LONGLONG>(std::llround(s * kUnitsPerSecond)); }

// An IMediaSeeking position read and given in seconds.
template <typename Get>
HRESULT InSeconds(REFTIME* out, Get get) {
  if (!out) return E_POINTER;
  // Starts at zero so that a getter which fails without writing yields 0.0 beside its error code.
  // A value of 15000000 becomes 1.5.
  LONGLONG t = 0;
  const HRESULT hr = get(&t);
  *out = Seconds(t);
  return hr;
}

// An IMediaPosition flag: OATRUE when the graph has the capability.
HRESULT HasCapability(IMediaSeeking* seeking, DWORD capability, LONG* out) {
  if (!out) return E_POINTER;
  // The HRESULT of the call is not looked at; a capability that could not be learned reads as 0,
  // and the method still returns S_OK.
  DWORD caps = 0;
  seeking->GetCapabilities(&caps);
  *out = (caps & capability) ? -1 : 0;
  return S_OK;
}
}  // namespace

STDMETHODIMP CFilterGraph::get_Duration(REFTIME* plength) {
  return InSeconds(plength, [this](LONGLONG* t) { return GetDuration(t); });
}

STDMETHODIMP CFilterGraph::put_CurrentPosition(REFTIME llTime) {
  // A local copy is needed because SetPositions takes its positions by pointer.
  LONGLONG t = Units(llTime);
  return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CFilterGraph::get_CurrentPosition(REFTIME* pllTime) {
  return InSeconds(pllTime, [this](LONGLONG* t) { return GetCurrentPosition(t); });
}

STDMETHODIMP CFilterGraph::get_StopTime(REFTIME* pllTime) {
  return InSeconds(pllTime, [this](LONGLONG* t) { return GetStopPosition(t); });
}

STDMETHODIMP CFilterGraph::put_StopTime(REFTIME llTime) {
  LONGLONG t = Units(llTime);
  // The mirror of put_CurrentPosition: the null current position is paired with the flag that
  // tells the filter not to move it.
  return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP CFilterGraph::get_PrerollTime(REFTIME* pllTime) {
  return InSeconds(pllTime, [this](LONGLONG* t) { return GetPreroll(t); });
}

STDMETHODIMP CFilterGraph::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
STDMETHODIMP CFilterGraph::put_Rate(double dRate) { return SetRate(dRate); }
STDMETHODIMP CFilterGraph::get_Rate(double* pdRate) { return GetRate(pdRate); }

STDMETHODIMP CFilterGraph::CanSeekForward(LONG* pCanSeekForward) {
  // Passing the graph itself makes the answer come from its own GetCapabilities, and so from the
  // first filter that answers.
  return HasCapability(this, AM_SEEKING_CanSeekForwards, pCanSeekForward);
}

STDMETHODIMP CFilterGraph::CanSeekBackward(LONG* pCanSeekBackward) {
  return HasCapability(this, AM_SEEKING_CanSeekBackwards, pCanSeekBackward);
}
