// The four pins of the synchronisation filter: two inputs that re-stamp what they receive and
// two outputs that pass it on, each input paired with the output of the same index.
#pragma once

#include "DirectShow/BaseClasses/Allocator.h"
#include "DirectShow/BaseClasses/AmFilter.h"

class CSyncFilter;

enum SyncStream : int32_t { SYNC_VIDEO = 0, SYNC_AUDIO = 1 };

class CSyncInputPin : public CBaseInputPin {
 public:
  CSyncInputPin(const char* pObjectName, CSyncFilter* pFilter, HRESULT* phr, LPCWSTR pName, int32_t index);
  ~CSyncInputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // The re-timing: audio stamped from its byte counts, video from the frame counter.
  STDMETHODIMP Receive(IMediaSample* pSample) override;

  static HRESULT CopySample(IMediaSample* pSource, IMediaSample* pTarget);

 private:
  HRESULT ReceiveVideo(IMediaSample* pSample);
  HRESULT ReceiveAudio(IMediaSample* pSample);
  HRESULT DeliverCopy(IMediaSample* pSample);

  CCritSec m_PinLock;  // serialises this input's end of stream and flushes
  int32_t m_Index;
  CSyncFilter* m_pSyncFilter;
};

class CSyncOutputPin : public CBaseOutputPin {
 public:
  CSyncOutputPin(const char* pObjectName, CSyncFilter* pFilter, HRESULT* phr, LPCWSTR pName, int32_t index);
  ~CSyncOutputPin() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

 private:
  int32_t m_Index;
  CSyncFilter* m_pSyncFilter;
  IUnknown* m_pPosition = nullptr;  // the pass-through's inner unknown, made on first use
};
