// CLumoRenderPreviewPin: the playback filter's output pin "Video Preview". After every frame the
// road shows, its worker copies the board's decoded overlay picture into a sample of one of
// the five uncompressed types and delivers it.
#pragma once

#include <atomic>

#include "DirectShow/AmCapture.h"
#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/Source.h"
#include "PreviewCopy.h"

class CLumoRenderFilter;

inline constexpr LONG LUMO_RENDER_PREVIEW_BUFFERS = 25;
inline constexpr DWORD LUMO_RENDER_PREVIEW_PAUSED_MS = 135;
// How often a worker waiting for a frame looks whether the pin is leaving.
inline constexpr DWORD LUMO_RENDER_PREVIEW_WAIT_MS = 50;

class CLumoRenderPreviewPin : public CSourceStream, public IAMStreamConfig, public IAMStreamControl {
 public:
  CLumoRenderPreviewPin(HRESULT* phr, CLumoRenderFilter* filter, LPCWSTR name);
  ~CLumoRenderPreviewPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }
  STDMETHODIMP QueryId(LPWSTR* Id) override { return CBasePin::QueryId(Id); }

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // IAMStreamControl: the record only.
  STDMETHODIMP StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) override;
  STDMETHODIMP StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) override;
  STDMETHODIMP GetInfo(AM_STREAM_INFO* pInfo) override;

  // The road showed a frame: the next sample carries it.
  void SignalFrame();
  void SetFramePeriod(REFERENCE_TIME period) { m_framePeriod = period; }
  REFERENCE_TIME FramePeriod() const { return m_framePeriod; }

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadStartPlay() override;

 private:
  // False when the pin is leaving (Stop) before a frame came.
  bool WaitForFrame();

  AM_STREAM_INFO m_streamControl{};
  std::atomic<REFERENCE_TIME> m_framePeriod{0};
  CAMEvent m_frameEvent{TRUE};
  std::atomic<BOOL> m_leaving{FALSE};
  CLumoRenderFilter* m_pRenderFilter;
  PreviewGeometry m_geometry{};
  CCritSec m_pinLock;      // held by FillBuffer, also while it waits for a frame
  CCritSec m_controlLock;  // the stream-control record
  std::atomic<REFERENCE_TIME> m_mediaStart{0}, m_mediaStop{0}, m_start{0}, m_stop{0};
};
