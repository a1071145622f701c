// The re-timing of the two inputs. Audio is the master clock: its buffers get contiguous times
// from their byte counts; video frames get slots from a frame counter, and after each audio
// buffer the drift between the two ends decides how many video frames are repeated or dropped.
#include <algorithm>
#include <cstring>

#include "SyncFilter.h"

namespace {

// A source flag copied to the target: S_OK sets it, S_FALSE clears it, anything else is a
// sample that cannot be trusted.
template <class Get, class Set>
bool CopyFlag(Get get, Set set) {
  const HRESULT hr = get();
  if (hr != S_OK && hr != S_FALSE) return false;
  set(hr == S_OK);
  return true;
}

}  // namespace

STDMETHODIMP CSyncInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return m_Index == SYNC_VIDEO ? ReceiveVideo(pSample) : ReceiveAudio(pSample);
}

HRESULT CSyncInputPin::CopySample(IMediaSample* pSource, IMediaSample* pTarget) {
  const LONG length = pSource->GetActualDataLength();
  if (pTarget->GetSize() < length) return E_FAIL;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  if (FAILED(pSource->GetPointer(&from)) || FAILED(pTarget->GetPointer(&to))) return E_FAIL;
  std::memcpy(to, from, static_cast<size_t>(length));
  pTarget->SetActualDataLength(length);

  // A source without times gives a copy without times.
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timed = pSource->GetTime(&start, &stop);
  if (timed == S_OK)
    pTarget->SetTime(&start, &stop);
  else if (timed == VFW_S_NO_STOP_TIME)
    pTarget->SetTime(&start, nullptr);
  else
    pTarget->SetTime(nullptr, nullptr);
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (pSource->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
    pTarget->SetMediaTime(&mediaStart, &mediaStop);
  else
    pTarget->SetMediaTime(nullptr, nullptr);

  AM_MEDIA_TYPE* type = nullptr;
  pSource->GetMediaType(&type);
  pTarget->SetMediaType(type);
  if (type) DeleteMediaType(type);

  const bool flags =
      CopyFlag([&] { return pSource->IsSyncPoint(); }, [&](bool on) { pTarget->SetSyncPoint(on); }) &&
      CopyFlag([&] { return pSource->IsPreroll(); }, [&](bool on) { pTarget->SetPreroll(on); }) &&
      CopyFlag([&] { return pSource->IsDiscontinuity(); }, [&](bool on) { pTarget->SetDiscontinuity(on); });
  return flags ? S_OK : E_UNEXPECTED;
}

// One copy of the sample into a buffer of the paired output, delivered there.
HRESULT CSyncInputPin::DeliverCopy(IMediaSample* pSample) {
  CSyncOutputPin* output = m_pSyncFilter->Output(m_Index);
  IMediaSample* buffer = nullptr;
  HRESULT hr = output->GetDeliveryBuffer(&buffer, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  hr = CopySample(pSample, buffer);
  if (SUCCEEDED(hr)) hr = output->Deliver(buffer);
  buffer->Release();
  return hr;
}

namespace {

void StampSlot(IMediaSample* sample, int64_t n, REFERENCE_TIME frame) {
  REFERENCE_TIME start = n * frame, stop = (n + 1) * frame;
  LONGLONG mediaStart = n, mediaStop = n + 1;
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(&mediaStart, &mediaStop);
}

// The frame duration a video sample shows: its time span over its media-time span, or its
// time span alone; 0 when it carries no full time.
REFERENCE_TIME MeasureFrame(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (sample->GetTime(&start, &stop) != S_OK) return 0;
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK && mediaStop != mediaStart)
    return (stop - start) / (mediaStop - mediaStart);
  return stop - start;
}

}  // namespace

HRESULT CSyncInputPin::ReceiveVideo(IMediaSample* pSample) {
  CSyncFilter* f = m_pSyncFilter;
  const bool audioConnected = f->m_pAudioInput->IsConnected();
  REFERENCE_TIME frame = MeasureFrame(pSample);
  bool retimed = false;
  int32_t duplicates = 0;
  bool deliverSelf = true;
  int64_t n = 0;
  {
    CAutoLock lock(&f->m_RetimeLock);
    // A frame without usable times takes the last measured duration.
    if (frame <= 0) frame = f->m_FrameDuration;
    // Without audio, or without any frame duration, the frame passes with its own stamps.
    retimed = frame > 0 && audioConnected;
    if (retimed && f->m_RepeatCount > 0) {
      // A debt beyond the duplicates of one sample is carried to the next, and this sample
      // still goes out: dropping it would only make the video lag further.
      duplicates = std::min(f->m_RepeatCount, SYNC_MAX_DUPLICATES);
      f->m_RepeatCount -= duplicates;
    } else if (retimed && f->m_RepeatCount < 0) {
      deliverSelf = false;
      ++f->m_RepeatCount;
    }
    n = f->m_VideoFramesDelivered;
  }

  if (retimed) StampSlot(pSample, n, frame);
  HRESULT hr = S_OK;
  for (int32_t round = 0; round < duplicates; ++round) {
    hr = DeliverCopy(pSample);
    if (SUCCEEDED(hr)) {
      CAutoLock lock(&f->m_RetimeLock);
      n = ++f->m_VideoFramesDelivered;
    }
    StampSlot(pSample, n, frame);
  }
  if (deliverSelf) {
    hr = DeliverCopy(pSample);
    if (SUCCEEDED(hr)) {
      CAutoLock lock(&f->m_RetimeLock);
      ++f->m_VideoFramesDelivered;
    }
  }
  if (frame > 0) {
    CAutoLock lock(&f->m_RetimeLock);
    f->m_LastVideoEnd = (n + 1) * frame;
    f->m_FrameDuration = frame;
  }
  return hr;
}

HRESULT CSyncInputPin::ReceiveAudio(IMediaSample* pSample) {
  CSyncFilter* f = m_pSyncFilter;
  const int64_t length = pSample->GetActualDataLength();
  REFERENCE_TIME duration = 0, start = 0, stop = 0;
  int64_t frames = 0, mediaStart = 0, mediaStop = 0;
  bool ahead = false;
  {
    CAutoLock lock(&f->m_RetimeLock);
    if (f->m_BytesPerSecond == 0) return VFW_E_NOT_CONNECTED;  // no accepted format yet
    if (f->m_AudioFramesDelivered == 0) {
      f->m_AudioEnd = 0;
      f->m_AudioMediaEnd = 0;
    }
    duration = length * UNITS / f->m_BytesPerSecond;
    frames = static_cast<int64_t>(f->m_SamplesPerSecond) * length / f->m_BytesPerSecond;
    start = f->m_AudioEnd;
    stop = start + duration;
    mediaStart = f->m_AudioMediaEnd;
    mediaStop = mediaStart + frames;
    ahead = f->m_FrameDuration > 0 && f->m_LastVideoEnd + duration < f->m_AudioEnd;
  }
  // More than a buffer ahead of the video: give the buffer up after half its duration. Video
  // that has ended or flushes is not waited for, and its end cuts a wait short: that buffer
  // goes out.
  if (ahead && !f->VideoHalted() && !f->m_VideoHalted.Wait(static_cast<DWORD>(duration * 500 / UNITS))) return S_OK;

  const bool videoConnected = f->m_pVideoInput->IsConnected();
  if (videoConnected) {
    pSample->SetTime(&start, &stop);
    pSample->SetMediaTime(&mediaStart, &mediaStop);
  }
  CSyncOutputPin* output = f->Output(SYNC_AUDIO);
  IMediaSample* buffer = nullptr;
  HRESULT hr = output->GetDeliveryBuffer(&buffer, nullptr, nullptr, 0);
  if (SUCCEEDED(hr)) {
    hr = CopySample(pSample, buffer);
    if (SUCCEEDED(hr)) {
      hr = output->Deliver(buffer);
      CAutoLock lock(&f->m_RetimeLock);
      f->m_AudioFramesDelivered += frames;
      f->m_AudioMediaEnd = mediaStop;
      f->m_AudioEnd = stop;
    }
    buffer->Release();
  }

  CAutoLock lock(&f->m_RetimeLock);
  const REFERENCE_TIME frame = f->m_FrameDuration;
  if (!videoConnected || frame == 0) return hr;
  const REFERENCE_TIME video = f->m_LastVideoEnd;
  if (stop > video + frame)
    f->m_RepeatCount = std::max<int32_t>(static_cast<int32_t>((stop - video) / frame - 1), 0);
  else if (stop < video - frame)
    f->m_RepeatCount = std::min<int32_t>(static_cast<int32_t>(1 - (video - stop) / frame), 0);
  return hr;
}
