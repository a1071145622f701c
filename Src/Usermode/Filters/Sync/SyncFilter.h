// CSyncFilter: passes a video and an audio stream through unchanged in content and re-stamps
// both with the audio as the master clock, repeating or dropping video frames so that the
// video end follows the audio end.
#pragma once

#include <cstdint>

#include "DirectShow/BaseClasses/AmFilter.h"
#include "SyncPins.h"

// {B9F665CA-BB48-4632-B660-A8D12BE9BA59}
inline constexpr CLSID CLSID_SyncFilter = {
    0xB9F665CA, 0xBB48, 0x4632, {0xB6, 0x60, 0xA8, 0xD1, 0x2B, 0xE9, 0xBA, 0x59}};
inline constexpr const WCHAR* SYNC_FILTER_NAME = u"Corvane Audio / Video synchronisation filter";

inline constexpr LONG SYNC_AUDIO_MIN_BUFFERS = 10;
inline constexpr LONG SYNC_AUDIO_BUFFER_SIZE = 0x1B700;
inline constexpr LONG SYNC_VIDEO_BUFFERS = 60;
// The most duplicates one received video sample can produce.
inline constexpr int32_t SYNC_MAX_DUPLICATES = 5;

class CSyncFilter : public CBaseFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ~CSyncFilter() override;
  int GetPinCount() override { return 4; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 private:
  friend class CSyncInputPin;
  friend class CSyncOutputPin;

  CSyncFilter(LPUNKNOWN pUnk, HRESULT* phr);
  CSyncInputPin* Input(int32_t index) const { return index == SYNC_VIDEO ? m_pVideoInput : m_pAudioInput; }
  CSyncOutputPin* Output(int32_t index) const { return index == SYNC_VIDEO ? m_pVideoOutput : m_pAudioOutput; }
  // The video input has had end of stream or is flushing (or the filter stopped): the audio
  // must not wait for video that is not coming.
  BOOL VideoHalted() { return m_VideoHalted.Check(); }

  CCritSec m_FilterLock;
  CSyncInputPin* m_pVideoInput = nullptr;
  CSyncInputPin* m_pAudioInput = nullptr;
  CSyncOutputPin* m_pVideoOutput = nullptr;
  CSyncOutputPin* m_pAudioOutput = nullptr;

  // The re-timing state, shared by the two streaming threads under m_RetimeLock, which is
  // never held across a delivery or a wait.
  CCritSec m_RetimeLock;
  int32_t m_RepeatCount = 0;      // > 0 duplicates owed, < 0 frames to drop
  int64_t m_AudioMediaEnd = 0;    // audio frames so far: media end of the last buffer
  REFERENCE_TIME m_AudioEnd = 0;  // stream end of the last delivered audio buffer
  uint32_t m_SamplesPerSecond = 0;
  uint32_t m_BytesPerSecond = 0;
  REFERENCE_TIME m_LastVideoEnd = 0;   // end of the last video slot handled
  REFERENCE_TIME m_FrameDuration = 0;  // of one video frame, as last measured
  int64_t m_VideoFramesDelivered = 0;  // duplicates included
  int64_t m_AudioFramesDelivered = 0;

  CAMEvent m_VideoHalted{TRUE};  // also wakes an audio thread waiting for the video
};
