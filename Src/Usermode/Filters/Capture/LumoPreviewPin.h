// CLumoPreviewPin: the capture filter's output pin "Preview". Its worker thread copies the
// board's uncompressed overlay picture into samples of an uncompressed video type, one per
// captured frame: woken by the capture loop while the capture pin is connected, otherwise
// watching the capture buffer table itself and giving every buffer back at once.
#pragma once

#include "DirectShow/AmVideo.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/BaseClasses/Source.h"

class CLumoCaptureFilter;

inline constexpr LONG LUMO_PREVIEW_BUFFERS = 2;
inline constexpr DWORD LUMO_PREVIEW_WAKE_MS = 10;

class CLumoPreviewPin : public CSourceStream, public IAMStreamConfig, public IAMStreamControl, public IKsPropertySet {
 public:
  CLumoPreviewPin(HRESULT* phr, CLumoCaptureFilter* filter, LPCWSTR name);
  ~CLumoPreviewPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBasePin / CBaseOutputPin
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // IAMStreamControl: the record only.
  STDMETHODIMP StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) override;
  STDMETHODIMP StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) override;
  STDMETHODIMP GetInfo(AM_STREAM_INFO* pInfo) override;

  // IKsPropertySet: the pin category.
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  REFERENCE_TIME AverageTimePerFrame() const { return m_avgTimePerFrame; }
  void SetAverageTimePerFrame(REFERENCE_TIME t) { m_avgTimePerFrame = t; }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT DoBufferProcessingLoop() override;

 private:
  class PreviewLoop;
  friend class PreviewLoop;

  AM_STREAM_INFO m_streamControl{};
  std::atomic<REFERENCE_TIME> m_avgTimePerFrame{0};
  CLumoCaptureFilter* m_pCaptureFilter;
  CCritSec m_pinLock;
};
