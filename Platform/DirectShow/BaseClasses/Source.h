// CSource, a filter made of output streams, and CSourceStream, an output pin with a worker
// thread that the pin's owner drives with CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP and CMD_EXIT
// and that fills and delivers samples in between.
#pragma once

#include "DirectShow/BaseClasses/AmFilter.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  // 1-based index of a pin, or -1.
  int FindPinNumber(IPin* iPin);
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

 protected:
  int m_iPins = 0;
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

 protected:
  CSource* m_pFilter;

  // Fills a sample: S_OK delivers it, S_FALSE ends the stream, an error aborts it.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // Starts the worker (CMD_INIT, then CMD_PAUSE) as the filter leaves Stopped; decommits the
  // allocator first on the way back, so that a worker waiting for a sample wakes.
  HRESULT Active() override;
  HRESULT Inactive() override;

 public:
  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  using CBasePin::Run;

 protected:
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom) {
    DWORD param = 0;
    const BOOL got = CAMThread::CheckRequest(&param);
    if (got) *pCom = static_cast<Command>(param);
    return got;
  }

  // The worker's command loop; overridable as in the class library.
  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // One preferred type: GetMediaType(CMediaType*) describes it, CheckMediaType accepts only it.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  virtual HRESULT GetMediaType(CMediaType* pMediaType) { return E_UNEXPECTED; }

 public:
  STDMETHODIMP QueryId(LPWSTR* Id) override;
};
