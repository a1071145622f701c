// The playback filter's input pins: "Video Input", which feeds the playback road and holds the
// upstream thread while the graph is paused, and "Audio Input", which takes no type. Both
// answer the output crossbar the property page routes with. Their base reports the end of each
// stream to the graph once.
#pragma once

#include <atomic>

#include "DirectShow/AmCapture.h"
#include "DirectShow/BaseClasses/AmFilter.h"

class CLumoRenderFilter;

inline constexpr LONG LUMO_RENDER_VIDEO_PIN = 0;
inline constexpr LONG LUMO_RENDER_AUDIO_PIN = 1;

// The crossbar: video from the decoder to composite (0) or S-Video (1), audio to the line (2).
inline constexpr LONG LUMO_CROSSBAR_COMPOSITE = 0;
inline constexpr LONG LUMO_CROSSBAR_SVIDEO = 1;
inline constexpr LONG LUMO_CROSSBAR_AUDIO_LINE = 2;
inline constexpr LONG LUMO_CROSSBAR_VIDEO_IN = 0;
inline constexpr LONG LUMO_CROSSBAR_AUDIO_IN = 1;

class CLumoEosInputPin : public CBaseInputPin {
 public:
  CLumoEosInputPin(const char* name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);

  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP EndFlush() override;
  void SendComplete();
  BOOL EndOfStreamSeen() const { return m_eosSeen; }

 private:
  std::atomic<BOOL> m_eosSeen{FALSE};
  std::atomic<BOOL> m_completeSent{FALSE};
};

class CLumoRenderInputPin : public CLumoEosInputPin, public IAMCrossbar {
 public:
  CLumoRenderInputPin(HRESULT* phr, CLumoRenderFilter* filter, LONG index, LPCWSTR name);
  ~CLumoRenderInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;

  // IAMCrossbar
  STDMETHODIMP get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) override;
  STDMETHODIMP CanRoute(LONG OutputPinIndex, LONG InputPinIndex) override;
  STDMETHODIMP Route(LONG OutputPinIndex, LONG InputPinIndex) override;
  STDMETHODIMP get_IsRoutedTo(LONG OutputPinIndex, LONG* InputPinIndex) override;
  STDMETHODIMP get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated,
                                   LONG* PhysicalType) override;

  // Set by every accepted sample; the filter's GetState and the seeking wait on it.
  HANDLE SampleArrived() const { return m_sampleArrived; }
  void ResetSampleArrived() { m_sampleArrived.Reset(); }
  void CloseRunGate() { m_runGate.Reset(); }

 private:
  bool IsVideo() const { return m_index == LUMO_RENDER_VIDEO_PIN; }

  CAMEvent m_sampleArrived{TRUE};
  // Open while the graph runs: a paused graph shows one frame and holds the next.
  CAMEvent m_runGate{TRUE};
  LONG m_index;
  CLumoRenderFilter* m_pRenderFilter;
  LONG m_slotPosition = 0;  // only the upstream thread moves it
};
