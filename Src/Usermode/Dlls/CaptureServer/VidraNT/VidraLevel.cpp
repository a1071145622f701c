// CVidraifc's level meter members. Outside a capture each request makes a short level-only run
// whose audio buffers are measured and dropped.
#include <algorithm>
#include <new>

#include "AudioLevelMeter.h"
#include "Vidraifc.h"

namespace {

// How long a level run waits past its period for its first buffer, and how often it looks.
constexpr DWORD kLevelRunBoundMs = 1000;
constexpr DWORD kLevelRunPollMs = 5;

constexpr LONG kDefaultLevelRate = 44100;
constexpr LONG kDefaultLevelBits = 8;
constexpr LONG kDefaultLevelChannels = 2;
constexpr LONG kLevelVideoBuffers = 6;

CAudioLevelMeter* Meter() { return g_pCaptureEngine->m_pLevelMeter.load(); }

}  // namespace

LONG CVidraifc::VidraAudioLevelOpen(LONG period) {
  if (!ServerHasEngine()) return CAPERR_STATE;
  CCaptureEngine& e = *g_pCaptureEngine;
  if (!e.StreamOpen(e.m_auds)) return CAPERR_LEVELMETER;
  // Above a second the tick count would be 0, and it divides.
  period = std::clamp(period, kMinLevelPeriodMs, kMaxLevelPeriodMs);
  g_LevelTicks = 1000 / period;
  LONG rate = kDefaultLevelRate;
  LONG bits = kDefaultLevelBits;
  LONG channels = kDefaultLevelChannels;
  // While capturing the meter measures the capture's format; a failed read keeps the defaults.
  if (g_ServerState.load() == SERVER_CAPTURING) VidraCaptureGetAudioformat(&rate, &bits, &channels);
  // A meter already open is set afresh rather than freed: the data path may be measuring with it.
  CAudioLevelMeter* meter = Meter();
  if (!meter) {
    meter = new (std::nothrow) CAudioLevelMeter;
    if (!meter) return CAPERR_STATE;
  }
  meter->SetFormat(rate, bits, channels);
  e.m_lLevelBusy = 0;
  e.m_pLevelMeter = meter;
  return 0;
}

LONG CVidraifc::VidraAudioGetLevel(LONG mode) {
  if (!ServerHasEngine()) return CAPERR_STATE;
  CCaptureEngine& e = *g_pCaptureEngine;
  CAudioLevelMeter* meter = Meter();
  if (!e.StreamOpen(e.m_auds) || !meter) return CAPERR_LEVELMETER;
  LONG idle = 0;
  if (!e.m_lLevelBusy.compare_exchange_strong(idle, 1)) return CAPERR_LEVELMETER;
  meter->m_dwRequested = static_cast<DWORD>(mode);
  meter->m_dwPending = static_cast<DWORD>(mode);
  // During a capture its own audio buffers are measured.
  if (g_ServerState.load() != SERVER_CAPTURING && mode != 0) LevelRun();
  e.m_lLevelBusy = 0;
  return 0;
}

LONG CVidraifc::LevelRun() {
  CCaptureEngine& e = *g_pCaptureEngine;
  const CAudioLevelMeter& meter = *Meter();
  const KivWaveParams kept = e.m_wawp;
  WAVEFORMATEX& wfx = e.m_wawp.wfx;
  wfx.nSamplesPerSec = static_cast<DWORD>(meter.m_lSamplesPerSec);
  wfx.wBitsPerSample = static_cast<WORD>(meter.m_lBitsPerSample);
  wfx.nChannels = static_cast<WORD>(meter.m_lChannels);
  wfx.nBlockAlign = static_cast<WORD>(meter.m_lBlockAlign);
  wfx.nAvgBytesPerSec = static_cast<DWORD>(meter.m_lBlockAlign * meter.m_lSamplesPerSec);
  e.m_ahpr.dwChannelMode = meter.m_lChannels == 2 ? 1 : 0;
  const LONG ticks = std::max<LONG>(g_LevelTicks.load(), 1);
  e.AllocAudioBuffers(kDefaultAudioBufferCount, AudioBufferBytes(wfx.nAvgBytesPerSec / static_cast<DWORD>(ticks)));
  e.m_bWawpChanged = true;
  e.ApplyWaveFormat();

  DWORD mode = START_LEVEL_ONLY + FEED_AUDIO;
  const LONG frameBytes = FrameBytesForDataRate();
  if (e.StreamOpen(e.m_vids)) {
    e.AllocVideoBuffers(kLevelVideoBuffers, frameBytes);
    mode += FEED_VIDEO;
  }
  // With a meter open every video frame counts as early, so the frame rate stays as it is.
  e.Start(mode, NO_LIMIT);
  // A run's buffer holds a little more than one period, so the run lasts until the meter has
  // measured one (bounded): a run stopped after one period would measure nothing.
  const DWORD period = static_cast<DWORD>(1000 / ticks);
  Sleep(period);
  const DWORD start = GetTickCount();
  while (meter.m_dwPending.load() != 0 && GetTickCount() - start < kLevelRunBoundMs) Sleep(kLevelRunPollMs);
  e.Stop();

  if (m_lVidraCaptureEnableMode & kEnableVideo) {
    e.AllocVideoBuffers(e.VBufferCount(), frameBytes);
    e.ApplyVideoHardware();
    e.ApplyVideoParams();
  }
  e.m_wawp = kept;
  e.AllocAudioBuffers(kDefaultAudioBufferCount, AudioBufferBytes(kept.wfx.nAvgBytesPerSec / 2));
  e.m_bWawpChanged = true;
  e.ApplyWaveFormat();
  return 0;
}

LONG CVidraifc::VidraAudioLevelClose() {
  if (!ServerHasEngine()) return CAPERR_STATE;
  CCaptureEngine& e = *g_pCaptureEngine;
  if (CAudioLevelMeter* meter = Meter()) {
    if (e.m_lLevelBusy.load() != 0) return CAPERR_STATE;
    meter->ClearRequest();
    e.m_pLevelMeter = nullptr;
    delete meter;
  }
  e.m_bWawpChanged = true;
  e.m_bAhprChanged = true;
  e.ApplyAudioHardware();
  e.ApplyWaveFormat();
  return 0;
}
