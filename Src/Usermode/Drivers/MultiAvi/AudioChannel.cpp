#include "AudioChannel.h"

#include "SlotRing.h"

namespace {

constexpr FOURCC kAuds = AviFcc::Auds;
constexpr FOURCC kVids = AviFcc::Vids;

// Only PCM has a block size that follows from its sample size; for other tags the file's own
// values are kept (a computed 0 would give headers of no bytes).
void Normalise(WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return;
  format.nBlockAlign = static_cast<WORD>(format.wBitsPerSample / 8 * format.nChannels);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
}

// A file whose video has no frame period cannot be played in time: neither channel takes it.
BOOL FramePeriodMissing(CAVISource& source) {
  const MainAVIHeader* main = source.MainHeader();
  return source.__GetStreamPtr(kVids) && (!main || main->dwMicroSecPerFrame == 0);
}

}  // namespace

CChannelOwner* CAudioChannel::SetOwner(CChannelOwner* owner) {
  CSingleLock hold(&m_Lock, TRUE);
  CChannelOwner* previous = m_pOwner;
  m_pOwner = owner;
  return previous;
}

BOOL CAudioChannel::IsOpen() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen();
}

IAudioOut* CAudioChannel::Output() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() ? m_pOut.get() : nullptr;
}

BOOL CAudioChannel::Open() {
  CSingleLock hold(&m_Lock, TRUE);
  if (m_pOut && !Close()) return FALSE;
  if (!m_pOwner) return FALSE;
  CAVISource& source = m_pOwner->Source();
  const auto* format = static_cast<const WAVEFORMATEX*>(source.StreamFormat(kAuds));
  if (!format || FramePeriodMissing(source)) return FALSE;
  m_Format = *format;
  Normalise(m_Format);
  const AVIStreamHeader* video = source.StreamHead(kVids);
  m_pOut = ChooseAudioOut(m_pOwner->Host(), video ? video->fccHandler : 0);
  if (!m_pOut) return FALSE;
  if (m_pOut->Open(&m_Format, 0, 0, 0) != 0) {
    m_pOut.reset();
    return FALSE;
  }
  source.__SetStream(kAuds, TRUE);
  m_dwSavedVolume = 0;
  return TRUE;
}

BOOL CAudioChannel::Close() {
  CSingleLock hold(&m_Lock, TRUE);
  DropPending();
  if (!m_pOut) return TRUE;
  const long result = m_pOut->IsOpen() ? m_pOut->Close() : 0;
  m_pOut.reset();
  m_dwSavedVolume = 0;
  return result == 0;
}

BOOL CAudioChannel::Pause() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && m_pOut->Pause() == 0;
}

BOOL CAudioChannel::Restart() {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && m_pOut->Restart() == 0;
}

// A sample refused before the reset would play after it, at the wrong place.
BOOL CAudioChannel::Reset() {
  CSingleLock hold(&m_Lock, TRUE);
  DropPending();
  return OutputOpen() && m_pOut->Reset() == 0;
}

BOOL CAudioChannel::Write(BUFFERHDR* sample, BOOL fill) {
  CSingleLock hold(&m_Lock, TRUE);
  return OutputOpen() && m_pOut->Write(sample, fill) == 0;
}

BOOL CAudioChannel::StreamEnabled() { return m_pOwner && m_pOwner->Source().StreamEnabled(kAuds); }

BOOL CAudioChannel::GetVolume(DWORD* volume, BOOL force) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen() || !volume) return FALSE;
  if (!force && !StreamEnabled()) {
    *volume = m_dwSavedVolume;
    return TRUE;
  }
  if (m_pOut->GetVolume(volume) != 0) return FALSE;
  if (*volume == 0) *volume = 1;
  return TRUE;
}

BOOL CAudioChannel::SetVolume(DWORD volume, BOOL force) {
  CSingleLock hold(&m_Lock, TRUE);
  if (!OutputOpen()) return FALSE;
  if (!force && !StreamEnabled()) {
    m_dwSavedVolume = volume;
    return TRUE;
  }
  return m_pOut->SetVolume(volume) == 0;
}

// Samples keep flowing while the stream is off; the output is silenced instead, and given back
// the volume it had once the stream is on again.
void CAudioChannel::ApplyMute() {
  if (!OutputOpen()) return;
  const BOOL enabled = StreamEnabled();
  if (enabled && m_dwSavedVolume != 0) {
    m_pOut->SetVolume(m_dwSavedVolume);
    m_dwSavedVolume = 0;
  } else if (!enabled && m_dwSavedVolume == 0) {
    DWORD volume = 0;
    m_pOut->GetVolume(&volume);
    m_dwSavedVolume = volume ? volume : 1;
    m_pOut->SetVolume(0);
  }
}

void CAudioChannel::DropPending() {
  if (!m_pPending) return;
  if (m_pOwner) m_pOwner->Source().ReleaseSample(m_pPending);
  m_pPending = nullptr;
}

BOOL CAudioChannel::Pump() {
  CSingleLock hold(&m_Lock, TRUE);
  // Audio is played forward only.
  if (!m_pOwner || !m_pOwner->Forward()) return FALSE;
  CAVISource& source = m_pOwner->Source();
  if (m_pPending) {
    if (!Write(m_pPending, m_bPendingFill)) return FALSE;
    source.ReleaseSample(m_pPending);
    m_pPending = nullptr;
    return TRUE;
  }
  const REFERENCE_TIME next = source.GetPosition(kAuds);
  if (next == CAVISource::kNoPosition) return FALSE;
  const REFERENCE_TIME position = m_pOwner->Position();
  if (next > position + source.GetOffset(kAuds) + kChannelLead) return FALSE;
  REFERENCE_TIME time = next;
  BUFFERHDR* sample = source.GetNextSample(kAuds, time);
  if (!sample) return time > position + kSendHeldLead && Write(nullptr, FALSE);
  ApplyMute();
  if (HasData(sample) && OutputOpen() && !Write(sample, TRUE)) {
    m_pPending = sample;
    m_bPendingFill = TRUE;
    return FALSE;
  }
  source.ReleaseSample(sample);
  return TRUE;
}
