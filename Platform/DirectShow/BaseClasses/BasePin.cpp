// CBasePin: connection with media-type agreement, disconnection and the pin's queries.
#include <algorithm>
#include <cstring>

#include "DirectShow/BaseClasses/AmFilter.h"

// No reference is taken on pFilter: the pin's own references already count on the filter, and one
// held here would keep the filter alive for good.
CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(pName ? pName : u""), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  // A null pmt becomes an empty type, which counts as partially specified, so AgreeMediaType goes
  // on to enumerate candidates.
  const CMediaType wanted = pmt ? CMediaType(*pmt) : CMediaType();
  return AgreeMediaType(pReceivePin, &wanted);
}

// A fully specified type is tried alone; else the peer's types and then ours (or ours first)
// that match the partial type, until one connects.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int round = 0; round < 2; ++round) {
    // With m_bTryMyTypesFirst FALSE, round 0 gives true, the peer's types, and round 1 gives
    // false, ours. TRUE swaps the two rounds.
    const bool theirs = (round == 0) != (m_bTryMyTypesFirst != FALSE);
    IEnumMediaTypes* types = nullptr;
    const HRESULT got = theirs ? pReceivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    if (FAILED(got) || !types) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // The most telling failure wins over "no acceptable types".
    if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) failure = hr;
  }
  return failure;
}

// Tries each candidate that fits the partial type until one connects. Otherwise it returns the
// first failure met, or VFW_E_NO_ACCEPTABLE_TYPES when no candidate fitted at all; S_OK in the
// local variable stands for "no failure yet".
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT failure = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1) break;
    const CMediaType type(*candidate);
    // The local type holds its own copy, so the candidate is freed here, ahead of every way out of
    // this pass.
    DeleteMediaType(candidate);
    if (pmt && !type.MatchesPartial(pmt)) continue;
    const HRESULT hr = AttemptConnection(pReceivePin, &type);
    if (SUCCEEDED(hr)) return hr;
    if (SUCCEEDED(failure)) failure = hr;
  }
  return SUCCEEDED(failure) ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
}

// Carries out the whole handshake for one type: our own checks, then the peer's ReceiveConnection,
// then CompleteConnect. Each failure path ends in BreakConnect and leaves m_Connected null, so the
// caller can go straight on to the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // Only S_OK accepts the type; S_FALSE is a success code but still a refusal.
  if (CheckMediaType(pmt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) return hr;
    // By now the peer has accepted and holds its side of the connection, so it must be told to let
    // go. When ReceiveConnection itself fails, CBasePin's version has already undone that side.
    pReceivePin->Disconnect();
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  // E_FAIL says nothing useful, so it becomes a refused type, which AgreeMediaType does not let
  // replace a more telling failure.
  return hr == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

// The peer's half of AttemptConnection, with the same checks in the same order. The type is taken
// or refused as it stands, so pmt is required here, unlike in Connect.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType type(*pmt);
  if (CheckMediaType(&type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
  if (FAILED(hr)) {
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
  }
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  // BreakConnect can refuse; the connection and its reference then stay as they were.
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!IsConnected()) {
    // Zeroed so that a caller who frees the type regardless finds no format block in it. On
    // success the caller owns the copied format block.
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller has to release pFilter. The name is cut like a filter's, leaving room for the
  // terminator.
  m_pFilter->AddRef();
  const size_t n = std::min<size_t>(m_pName.size(), MAX_PIN_NAME - 1);
  std::memcpy(pInfo->achName, m_pName.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) { return AMGetWideString(Name(), Id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  const CMediaType type(*pmt);
  const HRESULT hr = CheckMediaType(&type);
  // Folds every refusal, failure codes included, into S_FALSE, so a caller must compare with S_OK
  // and not use SUCCEEDED.
  return SUCCEEDED(hr) && hr != S_FALSE ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new CEnumMediaTypes(this, nullptr);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // Only records the segment for the Current... getters; nothing is passed downstream from here.
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  // Held without a reference, so the sink must outlive its use here or be replaced by another
  // SetSink call.
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// A pin that offers types of its own has to override this; the default has none to give.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION dir;
  const HRESULT hr = pPin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  // An output joins only an input: equal directions are refused. Overrides that add checks should
  // keep this one by calling it.
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
