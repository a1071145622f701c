// The notify thread and the client callback: each tick steps the capture run state, reports
// start, progress, dropped frames and the end of a capture, watches for a stalled board, stops
// a capture that reached its limit and forwards driver and overlay status.
#include <cstdint>

#include "CaptureEngine.h"
#include "User/WinBase.h"

namespace {
constexpr DWORD kSuspendPollMs = 30;
}  // namespace

// ---- registration ----

void CCaptureEngine::SetCallback(CaptureCallback callback, long user) {
  m_pCallback = callback;
  m_lCallbackUser = user;
  m_lCallbackActive = callback ? CALLBACK_ON : CALLBACK_OFF;
}

void CCaptureEngine::GetCallback(CaptureCallback* callback, long* user) const {
  *callback = m_pCallback.load();
  *user = m_lCallbackUser.load();
}

LONG CCaptureEngine::SuspendCallback() {
  LONG on = CALLBACK_ON;
  if (!m_lCallbackActive.compare_exchange_strong(on, CALLBACK_SUSPEND)) return 0;
  // The notify thread acknowledges within one tick; without it nobody will.
  if (m_lNotifyRun.load() != RUN_RUNNING) {
    m_lCallbackActive = CALLBACK_OFF;
    return 1;
  }
  const DWORD start = GetTickCount();
  while (m_lCallbackActive.load() != CALLBACK_OFF && GetTickCount() - start < kThreadEndMs) Sleep(kSuspendPollMs);
  m_lCallbackActive = CALLBACK_OFF;
  return 1;
}

int STDMETHODCALLTYPE CCaptureEngine::DriverCallback(void*, DWORD message, DWORD user, DWORD param1, DWORD) {
  auto* engine = reinterpret_cast<CCaptureEngine*>(static_cast<uintptr_t>(user));
  if (!engine) return -3;
  if (message == KIV_MSG_DRIVER_STARTED || message == KIV_MSG_DRIVER_STOPPED) return 1;
  if (message == KIV_MSG_DRIVER_STATUS && param1) {
    engine->m_lPendingStatus = static_cast<LONG>(reinterpret_cast<const KivStatus*>(static_cast<uintptr_t>(param1))->dwStatus);
  }
  return 0;
}

// ---- one tick ----

void CCaptureEngine::NotifyPass() {
  if (m_lCallbackActive.load() != CALLBACK_ON) {
    // A suspend is acknowledged; a callback set meanwhile is left on.
    LONG suspend = CALLBACK_SUSPEND;
    m_lCallbackActive.compare_exchange_strong(suspend, CALLBACK_OFF);
    Sleep(kNotifyTickMs);
    return;
  }
  ReportFirstDrops();
  StepRunState();
  ReportLevels();
  Sleep(m_pLevelMeter ? kNotifyLevelTickMs : kNotifyTickMs);
  ReportPendingStatus();
}

void CCaptureEngine::Notify(long code, long value) {
  const CaptureCallback callback = m_pCallback.load();
  if (callback) callback(code, value, m_lCallbackUser.load());
}

void CCaptureEngine::ReportFirstDrops() {
  if (m_lCaptureFlag.load() == 0 || m_lDroppedFrames.load() == 0) return;
  m_lCaptureFlag = 0;
  Notify(CAPCB_DROPPEDFRAMES, m_lDroppedFrames.load());
  LONG started = RUNSTATE_STARTED;
  m_lRunState.compare_exchange_strong(started, RUNSTATE_FIRST_BUFFER);
}

void CCaptureEngine::StepRunState() {
  switch (m_lRunState.load()) {
    case RUNSTATE_STARTED:
      StepWatchdog();
      break;
    case RUNSTATE_FIRST_BUFFER: {
      Notify(CAPCB_STARTED, 0);
      m_lProgressCountdown = m_lProgressDelay;
      m_bLimitArmed = m_lVideoTimeLimit.load() != NO_LIMIT || m_lAudioSampleLimit.load() != NO_LIMIT;
      m_lLastChunks = 0;
      LONG first = RUNSTATE_FIRST_BUFFER;
      m_lRunState.compare_exchange_strong(first, RUNSTATE_RUNNING);
      break;
    }
    case RUNSTATE_RUNNING:
      StepRunning();
      break;
    case RUNSTATE_DRAINED: {
      const LONG video = m_lVideoChunks.load();
      Notify(CAPCB_FINISHED, video != 0 ? video : m_lAudioChunks.load());
      LONG drained = RUNSTATE_DRAINED;
      m_lRunState.compare_exchange_strong(drained, RUNSTATE_IDLE);
      break;
    }
    default:
      break;
  }
}

void CCaptureEngine::StepRunning() {
  // Both writer streams end at the time limit, and when the writer finished the file at its
  // size limit: either way the capture is over.
  const bool streamsEnded = m_dwVideoId.load() == 0 && m_dwAudioId.load() == 0;
  if ((m_bLimitArmed || m_bFileClosed.load()) && streamsEnded) {
    m_bLimitArmed = false;
    m_bFileClosed = false;
    StopCapture();
  }
  if (m_lProgressCountdown > 0) {
    --m_lProgressCountdown;
  } else {
    m_lProgressCountdown = m_lProgressDelay;
    Notify(CAPCB_PROGRESS, m_lVideoChunks.load());
  }
  // A capture without video is watched by its audio, which alone moves on.
  const LONG chunks = m_bAudioOnly.load() ? m_lAudioChunks.load() : m_lVideoChunks.load();
  if (chunks != m_lLastChunks) {
    m_lStallWatchdog = kStallWatchdogMs;
    m_lLastChunks = chunks;
    return;
  }
  StepWatchdog();
}

void CCaptureEngine::StepWatchdog() {
  if (m_lStallWatchdog.load() <= 0) return;
  m_lStallWatchdog -= kWatchdogStepMs;
  if (m_lStallWatchdog.load() <= 0) StopForStall();
}

void CCaptureEngine::StopForStall() {
  m_lCaptureFlag = 0;
  m_lDroppedFrames += kStallSecondsDropped * (m_lFrameRate / 1000);
  Notify(CAPCB_DROPPEDFRAMES, m_lDroppedFrames.load());
  m_lStallWatchdog = 0;
  m_lRunState = RUNSTATE_RUNNING;
  m_bLimitArmed = false;
  StopCapture();
}

void CCaptureEngine::StopCapture() {
  if (m_pOwner) {
    m_pOwner->VidraStopCapture();
    return;
  }
  // An engine on its own stops as its owner would.
  Stop();
  CloseWriter();
}

void CCaptureEngine::ReportLevels() {
  CAudioLevelMeter* meter = m_pLevelMeter.load();
  if (!meter) return;
  long code = 0, value = 0;
  while (meter->NextReport(&code, &value)) Notify(code, value);
}

void CCaptureEngine::ReportPendingStatus() {
  const LONG status = m_lPendingStatus.exchange(NO_STATUS);
  if (status >= 0 && status <= kMaxStatus) Notify(CAPCB_STATUS, status);
}
