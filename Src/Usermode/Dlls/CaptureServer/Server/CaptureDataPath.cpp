// The capture data path: buffers handed back by the library are stamped with their expected
// time, skipped frame periods counted and the buffer passed on as filled.
#include <cstdint>

#include "CaptureEngine.h"
#include "User/WinBase.h"

namespace {
constexpr DWORD kDropWaitMs = 3000;  // the writer empties a pending count within a few passes
}

LONG CCaptureEngine::SetFrameTiming() {
  // Below one frame a second the period is meaningless (and 0 divides by zero).
  if (m_lFrameRate < kMinFrameRate) return -1;
  const LONG q = 1000000000 / m_lFrameRate;
  m_lFramePeriodMs = q / 1000;
  m_lThousandthsPerFrame = q % 1000;
  return 0;
}

DWORD CCaptureEngine::CountSkippedPeriods(DWORD t, DWORD* expected, DWORD period) {
  const DWORD k = (t - *expected) / period;
  *expected += period * (k + 1);
  return k;
}

void CCaptureEngine::AddCarry(DWORD* time, LONG* carry, LONG thousandths) {
  *carry += thousandths;
  if (*carry > 1000) {
    *time += static_cast<DWORD>(*carry / 1000);
    *carry %= 1000;
  }
}

int STDMETHODCALLTYPE CCaptureEngine::StreamCallback(void* source, DWORD message, DWORD user, DWORD param1,
                                                     DWORD param2) {
  auto* engine = reinterpret_cast<CCaptureEngine*>(static_cast<uintptr_t>(user));
  if (!engine || engine->m_dwMark != kEngineMark) return -1;
  const auto handle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(source));
  const CKIVStream* stream = nullptr;
  LONG bit = 0;
  if (handle != 0 && handle == engine->m_vids.m_hStream) {
    stream = &engine->m_vids;
    bit = FEED_VIDEO;
  } else if (handle != 0 && handle == engine->m_auds.m_hStream) {
    stream = &engine->m_auds;
    bit = FEED_AUDIO;
  } else {
    return 0;
  }
  auto* hdr = reinterpret_cast<BUFFERHDR*>(static_cast<uintptr_t>(param1));
  switch (message) {
    case KIV_MSG_DONE: engine->OnBufferDone(stream, hdr, param2); break;
    case KIV_MSG_STOPPED: engine->m_lFeederBits &= ~bit; break;
    case KIV_MSG_RUNNING: engine->OnStreamRunning(stream, hdr, param2); break;
    default: break;
  }
  return 0;
}

void CCaptureEngine::OnStreamRunning(const CKIVStream* stream, BUFFERHDR* hdr, DWORD t) {
  m_lFeederBits |= stream == &m_vids ? FEED_VIDEO : FEED_AUDIO;
  if (hdr) OnBufferDone(stream, hdr, t);
}

void CCaptureEngine::DropBuffer(CBufferRing& ring, std::atomic<LONG>& pending, BUFFERHDR* hdr) {
  m_lFeederBits = 0;
  // The release index stays in step only once the writer has taken what is pending.
  const DWORD start = GetTickCount();
  while (pending.load() != 0 && m_lWriterRun.load() == RUN_RUNNING && GetTickCount() - start < kDropWaitMs) Sleep(0);
  ring.Release(hdr);
  int videoBusy = 0;
  int audioBusy = 0;
  if (m_videoRing.CountBusy(&videoBusy) < 0) videoBusy = 0;
  if (m_audioRing.CountBusy(&audioBusy) < 0) audioBusy = 0;
  LONG running = RUNSTATE_RUNNING;
  if (m_lWriterRun.load() == RUN_RUNNING && videoBusy == 0 && audioBusy == 0)
    m_lRunState.compare_exchange_strong(running, RUNSTATE_DRAINED);
}

void CCaptureEngine::OnBufferDone(const CKIVStream* stream, BUFFERHDR* hdr, DWORD t) {
  if (!hdr || (stream != &m_vids && stream != &m_auds)) return;
  const bool video = stream == &m_vids;
  if (m_lWriterRun.load() != RUN_RUNNING || hdr->dwLength == 0) {
    DropBuffer(video ? m_videoRing : m_audioRing, video ? m_lPendingVideo : m_lPendingAudio, hdr);
    return;
  }
  LONG started = RUNSTATE_STARTED;
  m_lRunState.compare_exchange_strong(started, RUNSTATE_FIRST_BUFFER);
  if (video)
    OnVideoDone(hdr, t);
  else
    OnAudioDone(hdr, t);
}

void CCaptureEngine::OnVideoDone(BUFFERHDR* hdr, DWORD t) {
  const DWORD expected = m_dwVideoExpected;
  const DWORD period = static_cast<DWORD>(m_lFramePeriodMs);
  if (m_pLevelMeter) t = expected - 1;
  if (t < expected) {
    hdr->dwLength = 0;  // early: dropped by the writer
  } else {
    hdr->llPosition = expected;
    if (t < expected + period) {
      if (m_lAlignState.load() == 1) {
        const long long rate = m_wawp.wfx.nSamplesPerSec;
        const DWORD last = expected - 1;
        m_lAlignVideoLimit = static_cast<LONG>(last);
        m_lAlignAudioLimit = static_cast<LONG>(rate * (last % 1000) / 1000 + rate * (last / 1000));
        m_lAlignState = 2;
      }
      m_dwVideoExpected += period;
      AddCarry(&m_dwVideoExpected, &m_lExpectedCarry, m_lThousandthsPerFrame);
    } else {
      const DWORD k = CountSkippedPeriods(t, &m_dwVideoExpected, period);
      AddCarry(&m_dwVideoExpected, &m_lExpectedCarry, static_cast<LONG>(k) * m_lThousandthsPerFrame);
      hdr->dwOffset = k;
    }
  }
  CBufferRing::SetState(hdr, BUFSTATE_FILLED);
  ++m_lPendingVideo;
  m_lFeederBits |= FEED_VIDEO;
}

void CCaptureEngine::OnAudioDone(BUFFERHDR* hdr, DWORD t) {
  if (m_pLevelMeter) hdr->dwLength = 0;  // the meter's own measuring is not built here
  const DWORD expected = m_dwAudioExpected;
  if (t < expected) {
    hdr->dwLength = 0;
  } else {
    hdr->llPosition = expected;
    if (t < expected + static_cast<DWORD>(m_lAudioStep)) {
      const DWORD align = m_lAudioBlockAlign > 0 ? static_cast<DWORD>(m_lAudioBlockAlign) : 1;
      m_dwAudioExpected = t + static_cast<DWORD>(hdr->dwLength) / align;
    } else {
      CountSkippedPeriods(t, &m_dwAudioExpected, static_cast<DWORD>(m_lAudioStep));
    }
  }
  CBufferRing::SetState(hdr, BUFSTATE_FILLED);
  ++m_lPendingAudio;
  m_lFeederBits |= FEED_AUDIO;
}
