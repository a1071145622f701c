// CBaseOutputPin: the allocator negotiation with the connected input pin, and delivery.
#include "DirectShow/BaseClasses/Allocator.h"
#include "DirectShow/BaseClasses/AmFilter.h"

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

// Overrides in derived classes are out of reach by now, so only this class's cleanup runs.
// BreakConnect nulls what it releases, so running it again after a disconnect does nothing.
CBaseOutputPin::~CBaseOutputPin() { CBaseOutputPin::BreakConnect(); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // The reference taken here stays in m_pInputPin until BreakConnect; CompleteConnect and Deliver
  // depend on it.
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES props{};
  // The result is not checked: a pin that states no requirements leaves props zeroed, and the
  // alignment of 0 is then raised to 1.
  pPin->GetAllocatorRequirements(&props);
  if (props.cbAlign == 0) props.cbAlign = 1;

  // Sizes the allocator got and tells the input pin; a refusal drops it again.
  auto settle = [&](HRESULT got) {
    HRESULT hr = got;
    if (SUCCEEDED(hr)) hr = DecideBufferSize(*ppAlloc, &props);
    if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
    if (FAILED(hr) && *ppAlloc) {
      (*ppAlloc)->Release();
      *ppAlloc = nullptr;
    }
    return hr;
  };
  // The input pin's allocator is tried first. Both attempts share props, so the second starts from
  // whatever the first DecideBufferSize left there.
  if (SUCCEEDED(settle(pPin->GetAllocator(ppAlloc)))) return S_OK;
  // The input pin has none to offer, or refused this size: our own.
  return settle(InitAllocator(ppAlloc));
}

// Even with a failing result, *ppAlloc holds the new object with a reference on it, which settle
// then releases.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator("CMemAllocator", nullptr, &hr);
  allocator->NonDelegatingAddRef();
  *ppAlloc = static_cast<IMemAllocator*>(allocator);
  return hr;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    // A connection that goes takes the memory with it.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// An allocator gives out no buffers until it is committed, so this has to run before
// GetDeliveryBuffer is used.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = FALSE;
  // Decommitting also makes a GetBuffer call that is waiting for a free sample return with an
  // error.
  return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples travel through IMemInputPin, while the stream notifications below use the IPin in
// m_Connected. The caller keeps its own reference to the sample and releases it afterwards.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}
