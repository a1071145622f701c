// CLumoCapturePin: the capture filter's output pin "~Capture". Its worker thread takes the
// board's compressed fields oldest first from the mapped capture area, checks each, copies a
// frame or two fields into a sample and delivers it through an output queue; a board that
// stops filling buffers is restarted. The pin also answers the capture control interfaces.
#pragma once

#include "DirectShow/AmVideo.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/BaseClasses/OutputQueue.h"
#include "DirectShow/BaseClasses/Source.h"

class CLumoCaptureFilter;

inline constexpr LONG LUMO_SAMPLE_BUFFERS = 30;
inline constexpr LONG LUMO_SAMPLE_SIZE = 512000;  // the largest compressed frame
inline constexpr DWORD LUMO_POLL_MS_TWO_FIELDS = 5;
inline constexpr DWORD LUMO_POLL_MS = 10;
inline constexpr int LUMO_EMPTY_POLLS_BEFORE_RECOVERY = 100;
inline constexpr DWORD LUMO_NO_SAMPLE_BACKOFF_MS = 1;
inline constexpr LONG LUMO_QUEUE_LIST_SIZE = 10;
// Byte of a field inside its APP0 segment that marks it as one of two fields of a sample.
inline constexpr DWORD LUMO_APP0_FIELD_MARK_AT = 10;
// Crossbar shape: video inputs 0 to 2 and line audio 3; the video and the audio decoder out.
inline constexpr LONG LUMO_CROSSBAR_INPUTS = 4;
inline constexpr LONG LUMO_CROSSBAR_OUTPUTS = 1;
inline constexpr LONG LUMO_CROSSBAR_AUDIO_INPUT = 3;
inline constexpr LONG LUMO_CROSSBAR_AUDIO_OUTPUT = 1;
// Bits per second of the capabilities count a kilobyte of a frame as 8192 bits.
inline constexpr double LUMO_CAPS_BITS_FACTOR = 8192.0;

class CLumoCapturePin : public CSourceStream,
                        public IAMCrossbar,
                        public IAMDroppedFrames,
                        public IAMStreamConfig,
                        public IAMStreamControl,
                        public IAMVideoCompression,
                        public IKsPropertySet {
 public:
  CLumoCapturePin(HRESULT* phr, CLumoCaptureFilter* filter, LPCWSTR name);
  ~CLumoCapturePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CBasePin / CBaseOutputPin
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // IAMCrossbar
  STDMETHODIMP get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) override;
  STDMETHODIMP CanRoute(LONG OutputPinIndex, LONG InputPinIndex) override;
  STDMETHODIMP Route(LONG OutputPinIndex, LONG InputPinIndex) override;
  STDMETHODIMP get_IsRoutedTo(LONG OutputPinIndex, LONG* InputPinIndex) override;
  STDMETHODIMP get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated,
                                   LONG* PhysicalType) override;

  // IAMDroppedFrames
  STDMETHODIMP GetNumDropped(LONG* plDropped) override;
  STDMETHODIMP GetNumNotDropped(LONG* plNotDropped) override;
  STDMETHODIMP GetDroppedInfo(LONG lSize, LONG* plArray, LONG* plNumCopied) override;
  STDMETHODIMP GetAverageFrameSize(LONG* plAverageSize) override;

  // IAMStreamControl: the record only; the capture loop does not act on it.
  STDMETHODIMP StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) override;
  STDMETHODIMP StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) override;
  STDMETHODIMP GetInfo(AM_STREAM_INFO* pInfo) override;

  // IAMVideoCompression
  STDMETHODIMP put_KeyFrameRate(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_KeyFrameRate(LONG* pKeyFrameRate) override;
  STDMETHODIMP put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Quality(double Quality) override;
  STDMETHODIMP get_Quality(double* pQuality) override;
  STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowSize(DWORDLONG* p) override { return p ? E_NOTIMPL : E_POINTER; }
  STDMETHODIMP GetInfo(WCHAR* pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                       LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                       LONG* pCapabilities) override;
  STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

  // IKsPropertySet: the pin category.
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  REFERENCE_TIME AverageTimePerFrame() const { return m_avgTimePerFrame; }
  void SetAverageTimePerFrame(REFERENCE_TIME t) { m_avgTimePerFrame = t; }

  // The bytes a sample may take under a requested bit rate, bounded by the picture's size.
  static UINT TargetFieldSize(const VIDEOINFOHEADER& vih);
  static DWORD BitRateForFieldSize(const VIDEOINFOHEADER& vih, DWORD size);

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT DoBufferProcessingLoop() override;

 private:
  class CaptureLoop;
  friend class CaptureLoop;
  void QualityBounds(UINT* minimum, UINT* maximum) const;

  AM_STREAM_INFO m_streamControl{};
  std::atomic<REFERENCE_TIME> m_avgTimePerFrame{0};
  CLumoCaptureFilter* m_pCaptureFilter;
  CCritSec m_pinLock;
  COutputQueue* m_pOutputQueue = nullptr;
};
