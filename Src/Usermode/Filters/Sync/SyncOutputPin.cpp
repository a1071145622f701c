// CSyncOutputPin: offers the paired input's type, sizes its allocator from the upstream one,
// and answers position requests from upstream.
#include "DirectShow/BaseClasses/PosPassThru.h"
#include "DirectShow/Uuids.h"
#include "SyncFilter.h"

// Makes each output mirror the input of the same index: it offers that input's connected type,
// derives its buffers from the upstream allocator and sends position requests back through that
// input. The input has to be connected first, because both the type and the buffer request are
// read from its connection. The position object is made on the first request and kept until the
// pin is destroyed.
CSyncOutputPin::CSyncOutputPin(const char* pObjectName, CSyncFilter* pFilter, HRESULT* phr, LPCWSTR pName,
                               int32_t index)
    : CBaseOutputPin(pObjectName, pFilter, &pFilter->m_FilterLock, phr, pName),
      m_Index(index),
      m_pSyncFilter(pFilter) {}

CSyncOutputPin::~CSyncOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CSyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IMediaPosition && riid != IID_IMediaSeeking)
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  {
    // Without the lock two threads asking at once could each create a pass-through, and one of
    // them would leak.
    CAutoLock lock(m_pLock);
    if (!m_pPosition) {
      const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_pSyncFilter->Input(m_Index), &m_pPosition);
      if (FAILED(hr)) return hr;
    }
  }
  return m_pPosition->QueryInterface(riid, ppv);
}

HRESULT CSyncOutputPin::CheckMediaType(const CMediaType* pmt) {
  const GUID& major = m_Index == SYNC_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
  return *pmt->Type() == major ? S_OK : S_FALSE;
}

HRESULT CSyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  AM_MEDIA_TYPE mt{};
  const HRESULT hr = m_pSyncFilter->Input(m_Index)->ConnectionMediaType(&mt);
  if (FAILED(hr)) return hr;
  *pMediaType = mt;
  // The assignment gave pMediaType its own copy of the format block, so the local one is freed
  // here.
  FreeMediaType(mt);
  return S_OK;
}

HRESULT CSyncOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  CAutoLock lock(m_pLock);
  CSyncInputPin* input = m_pSyncFilter->Input(m_Index);
  if (!input->IsConnected()) return E_UNEXPECTED;
  IMemAllocator* upstream = nullptr;
  HRESULT hr = input->GetAllocator(&upstream);
  if (FAILED(hr)) return hr;
  hr = upstream->GetProperties(pProperties);
  upstream->Release();
  if (FAILED(hr)) return hr;
  if (m_Index == SYNC_AUDIO) {
    // An upstream request for 4 buffers of 4,096 bytes with alignment 0 becomes 10 buffers of
    // 112,384 bytes with alignment 1.
    if (pProperties->cBuffers < SYNC_AUDIO_MIN_BUFFERS) pProperties->cBuffers = SYNC_AUDIO_MIN_BUFFERS;
    if (pProperties->cbAlign == 0) pProperties->cbAlign = 1;
    pProperties->cbBuffer = SYNC_AUDIO_BUFFER_SIZE;
  } else {
    pProperties->cBuffers = SYNC_VIDEO_BUFFERS;
  }
  ALLOCATOR_PROPERTIES actual{};
  hr = pAlloc->SetProperties(pProperties, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than was asked, so the granted figures are
  // compared too.
  if (actual.cBuffers < pProperties->cBuffers || actual.cbBuffer < pProperties->cbBuffer) return E_FAIL;
  return S_OK;
}

// Quality messages are not acted on: the re-timing follows the audio, not the renderers.
STDMETHODIMP CSyncOutputPin::Notify(IBaseFilter*, Quality) { return S_OK; }
