// CSyncInputPin: the media rules of the two inputs, and end of stream and flushes passed to
// the paired output.
#include <cstring>

#include "DirectShow/Uuids.h"
#include "SyncFilter.h"
#include "Win/MmReg.h"

// Decides which media the two inputs accept and forwards each stream's type, end of stream and
// flushes to the output of the same index. A type passes CheckMediaType first; SetMediaType then
// hands it to the output and, for audio, stores the rates used for timing. The video input also
// sets the filter's halt event at end of stream and at the start of a flush.
CSyncInputPin::CSyncInputPin(const char* pObjectName, CSyncFilter* pFilter, HRESULT* phr, LPCWSTR pName, int32_t index)
    : CBaseInputPin(pObjectName, pFilter, &pFilter->m_FilterLock, phr, pName), m_Index(index), m_pSyncFilter(pFilter) {}

CSyncInputPin::~CSyncInputPin() = default;

HRESULT CSyncInputPin::CheckMediaType(const CMediaType* pmt) {
  if (m_Index == SYNC_VIDEO) {
    const bool video = *pmt->Type() == MEDIATYPE_Video && *pmt->FormatType() == FORMAT_VideoInfo;
    return video && !pmt->IsTemporalCompressed() ? S_OK : S_FALSE;
  }
  return *pmt->Type() == MEDIATYPE_Audio && *pmt->Subtype() == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
}

HRESULT CSyncInputPin::SetMediaType(const CMediaType* pmt) {
  CBaseInputPin::SetMediaType(pmt);
  m_pSyncFilter->Output(m_Index)->SetMediaType(pmt);
  if (m_Index == SYNC_VIDEO) return S_OK;
  // The length is checked before the copy, because a format block shorter than WAVEFORMATEX would
  // make memcpy read past its end.
  if (*pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX)) return E_FAIL;
  WAVEFORMATEX format;
  std::memcpy(&format, pmt->Format(), sizeof(format));
  // The byte rate divides every audio time.
  if (format.nAvgBytesPerSec == 0) return E_FAIL;
  // Both rates change under one lock, so a streaming thread never sees the new one beside the old
  // one.
  CAutoLock lock(&m_pSyncFilter->m_RetimeLock);
  m_pSyncFilter->m_SamplesPerSecond = format.nSamplesPerSec;
  m_pSyncFilter->m_BytesPerSecond = format.nAvgBytesPerSec;
  return S_OK;
}

STDMETHODIMP CSyncInputPin::EndOfStream() {
  CAutoLock lock(&m_PinLock);
  if (m_Index == SYNC_VIDEO) m_pSyncFilter->m_VideoHalted.Set();
  const HRESULT hr = m_pSyncFilter->Output(m_Index)->DeliverEndOfStream();
  CBaseInputPin::EndOfStream();
  return hr;
}

STDMETHODIMP CSyncInputPin::BeginFlush() {
  CAutoLock lock(&m_PinLock);
  // Set before the flush goes downstream, so an audio thread waiting for video is let go first.
  if (m_Index == SYNC_VIDEO) m_pSyncFilter->m_VideoHalted.Set();
  CSyncOutputPin* output = m_pSyncFilter->Output(m_Index);
  if (output->IsConnected()) output->DeliverBeginFlush();
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CSyncInputPin::EndFlush() {
  CAutoLock lock(&m_PinLock);
  const HRESULT hr = CBaseInputPin::EndFlush();
  CSyncOutputPin* output = m_pSyncFilter->Output(m_Index);
  if (output->IsConnected()) output->DeliverEndFlush();
  // The video comes again after a flush, unless the filter has stopped meanwhile.
  if (m_Index == SYNC_VIDEO && !IsStopped()) m_pSyncFilter->m_VideoHalted.Reset();
  return hr;
}
