// The enumerators of a filter's pins and of a pin's preferred media types. Both notice when
// the list they walk has changed and answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
#include "DirectShow/BaseClasses/AmFilter.h"

// A new enumerator records the filter's present pin count and version. A clone takes over
// position, count and version from its source instead, so it continues at the same pin and goes
// out of sync at the same change. The filter is held until the destructor runs.
CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_PinCount(pFilter->GetPinCount()), m_pFilter(pFilter), m_Version(pFilter->GetPinVersion()) {
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  }
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumPins || riid == IID_IUnknown) return GetInterface(static_cast<IEnumPins*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  // Without pcFetched the caller could not learn of a partial result, so it may be left out only
  // for a request of at most one pin. Zeroing it first gives it a defined value on the out-of-sync
  // return too.
  if (pcFetched) *pcFetched = 0;
  else if (cPins > 1) return E_INVALIDARG;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    // A null pin uses up a position but no place in the output: for pins A, null, B a request for
    // 2 returns A and B and leaves m_Position at 3.
    if (!pin) continue;
    ppPins[fetched++] = pin;
    pin->AddRef();
  }
  if (pcFetched) *pcFetched = fetched;
  // S_FALSE can still come with pins in the array, and the caller owns a reference to each of
  // them.
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const int left = m_PinCount - m_Position;
  // The skip is done whole or not at all: with 2 pins left, Skip(3) leaves the position alone,
  // while Skip(2) moves to the end and returns S_OK.
  if (static_cast<int>(cPins) > left) return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

// Taking the version and the count anew is what puts an outdated enumerator back in sync.
STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (AreWeOutOfSync()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *ppEnum = new CEnumPins(m_pFilter, this);
  return S_OK;
}

// Unlike the pin enumerator this one stores no count; the list ends where the pin's GetMediaType
// answers something other than S_OK.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_pPin(pPin), m_Version(pPin->GetMediaTypeVersion()) {
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  }
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
    return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Each type goes out in task memory, for the caller to delete.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  if (pcFetched) *pcFetched = 0;
  else if (cMediaTypes > 1) return E_INVALIDARG;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
    ++m_Position;
    // The local type frees its own format block at the end of each turn, so the caller is given a
    // separate deep copy.
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    if (!copy) break;
    ppMediaTypes[fetched++] = copy;
  }
  if (pcFetched) *pcFetched = fetched;
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

// The length is unknown, so each type is fetched just to see that it exists. A short list leaves
// the position at its end: with 2 types left, Skip(3) passes both and returns S_FALSE.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  for (ULONG i = 0; i < cMediaTypes; ++i) {
    CMediaType type;
    if (m_pPin->GetMediaType(m_Position, &type) != S_OK) return S_FALSE;
    ++m_Position;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  // The clone constructor copies this version rather than asking the pin, so only Reset accepts a
  // changed list.
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (AreWeOutOfSync()) {
    *ppEnum = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *ppEnum = new CEnumMediaTypes(m_pPin, this);
  return S_OK;
}
