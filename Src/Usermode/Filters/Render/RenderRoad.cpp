// The playback road of the filter: each sample of the video input pin goes out as a still
// frame (paused, or the first one after Run) or into streaming playback, and wakes the preview.
#include "LumoRenderFilter.h"
#include "LumoRenderPosPassThru.h"
#include "LumoRenderPreviewPin.h"
#include "PlayRoad.h"

void CLumoRenderFilter::RenderSample(IMediaSample* sample, LONG* slotPosition) {
  CAutoLock road(&m_roadLock);
  // A sample that was let in before a Stop that has now ended playback shows nothing.
  if (IsStopped()) return;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const auto length = static_cast<UINT>(sample->GetActualDataLength());
  if (m_passThru) m_passThru->RegisterMediaTime(sample);

  const LONG counter = m_playbackCounter;
  if (IsRunning() && counter == LUMO_PLAY_STILL_SHOWN) {
    StartPlayback(data, length, slotPosition);
  } else if (IsRunning() && counter >= LUMO_PLAY_STREAMING) {
    ContinuePlayback(data, length, slotPosition);
  } else {
    StopPlaybackLocked();
    RenderStillFrame(data, length, *slotPosition);
  }
  SignalPreviewFrame();
}

void CLumoRenderFilter::StopPlayback() {
  CAutoLock road(&m_roadLock);
  StopPlaybackLocked();
}

// The driver gives a buffer back once the next one is on show, so the last frame counts as out
// when at most it is left queued; it then stays on for one frame period. Bounded by the time
// the whole table takes to play.
void CLumoRenderFilter::PlayOutQueuedFrames() {
  if (m_playbackCounter < LUMO_PLAY_STREAMING) return;
  const DWORD periodMs = m_usPerFrame / 1000;
  const DWORD limitMs = (m_bufferMap.VideoBufferCount + 2) * periodMs;
  for (DWORD waited = 0; waited < limitMs && QueuedFrames(&m_bufferMap) > 1; waited += LUMO_COPY_RETRY_MS)
    Sleep(LUMO_COPY_RETRY_MS);
  Sleep(periodMs);
}

void CLumoRenderFilter::StopPlaybackLocked() {
  if (m_playbackCounter != LUMO_PLAY_IDLE) {
    PauseStream(m_device);
    StopStream(m_device);
    FiniStream(m_device, nullptr);
  }
  m_playbackCounter = LUMO_PLAY_IDLE;
}

void CLumoRenderFilter::RestartAfterFailure() {
  LONG busy = 0;
  RestartStream(m_device, &m_params, &m_driverInfo, &busy);
  ClearParamCache();
}

HRESULT CLumoRenderFilter::RenderStillFrame(const BYTE* data, UINT length, LONG slotPosition) {
  const HRESULT hr = RenderFrame(m_device, &m_params, &m_bufferMap, m_boardFlags, m_usPerFrame, FALSE, &m_overlayMap,
                                 &m_format.bmiHeader, data, length, &m_fieldOrder, TRUE, &m_slotSequence,
                                 &slotPosition);
  if (FAILED(hr)) {
    RestartAfterFailure();
    return hr;
  }
  if (IsRunning()) m_playbackCounter = LUMO_PLAY_STILL_SHOWN;
  return hr;
}

HRESULT CLumoRenderFilter::StartPlayback(const BYTE* data, UINT length, LONG* slotPosition) {
  // From render mode after the still frame the bare request is enough.
  HRESULT hr = InitPlay(m_device, nullptr, m_boardFlags, FALSE);
  if (FAILED(hr)) hr = InitPlay(m_device, &m_params, m_boardFlags, FALSE);
  if (FAILED(hr)) {
    RestartAfterFailure();
    m_playbackCounter = LUMO_PLAY_IDLE;
    return hr;
  }
  // A copy or start that fails leaves the counter, and the next frame tries again.
  if (SUCCEEDED(CopyFrameWithRetry(data, length, slotPosition)) && SUCCEEDED(StartStream(m_device)))
    ++m_playbackCounter;
  return hr;
}

HRESULT CLumoRenderFilter::ContinuePlayback(const BYTE* data, UINT length, LONG* slotPosition) {
  CopyFrameWithRetry(data, length, slotPosition);
  if (m_consecutiveFailures > LUMO_MAX_CONSECUTIVE_FAILURES) {
    RestartAfterFailure();
    m_playbackCounter = LUMO_PLAY_IDLE;
  }
  return S_OK;
}

HRESULT CLumoRenderFilter::CopyFrameWithRetry(const BYTE* data, UINT length, LONG* slotPosition) {
  HRESULT hr = E_FAIL;
  for (int i = 0; i < LUMO_COPY_ATTEMPTS; ++i) {
    hr = PutFrameInSlot(&m_bufferMap, data, length, &m_slotSequence, slotPosition);
    if (SUCCEEDED(hr)) {
      m_consecutiveFailures = 0;
      return S_OK;
    }
    Sleep(LUMO_COPY_RETRY_MS);
  }
  ++m_consecutiveFailures;
  return hr;
}

void CLumoRenderFilter::SignalPreviewFrame() {
  if (m_previewPin && m_previewPin->IsConnected()) m_previewPin->SignalFrame();
}
