// The instance's transport commands: play, cue, pause, resume, stop, seek and step. Play and cue
// hand the playing to the worker thread (MciWorker.cpp); the others move the position or the
// mode on the MCI caller's thread.
#include <algorithm>

#include "MciAviInstance.h"
#include "User/WinBase.h"

DWORD CMciAviInstance::OnPlay(DWORD flags, const MCI_PLAY_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  if (!CreateWindowIfMissing()) return Fail(MCIERR_NO_WINDOW);
  if ((flags & MCI_FROM) || m_dwMode == kModeOpen) SeekTo((flags & MCI_FROM) ? FromMciTime(parms->dwFrom) : 0);
  REFERENCE_TIME end = m_Source.GetLength();
  if (flags & MCI_TO) end = FromMciTime(parms->dwTo);
  else if (flags & MCI_DGV_PLAY_REVERSE) end = 0;
  m_rtEnd = WithinMaterial(end);
  m_bRepeat = (flags & MCI_DGV_PLAY_REPEAT) != 0;
  BOOL started = FALSE;
  switch (m_dwMode) {
    case kModeNotReady: m_dwError = MCIERR_DEVICE_NOT_READY; break;
    case kModeStopped: started = StartWorker(FALSE); break;
    case kModePaused: OnResume(); break;
    default: break;  // playing: the new end and repeat apply to the running play
  }
  // A worker always sends the final notification, also for a play that has ended already.
  if (started || m_dwMode == kModePlaying) return kCodePending;
  OnStop();
  return kCodeFailure;
}

DWORD CMciAviInstance::OnCue(DWORD flags, const MCI_DGV_CUE_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  DWORD code = kCodeFailure;
  if (flags & MCI_TO) code = SeekTo(FromMciTime(parms->dwTo));
  if (!(flags & MCI_DGV_CUE_OUTPUT)) {
    if (code == kCodeFailure) m_dwError = MCIERR_UNSUPPORTED_FUNCTION;
    return code;
  }
  switch (m_dwMode) {
    case kModeNotReady: m_dwError = MCIERR_DEVICE_NOT_READY; break;
    case kModeStopped:
      m_rtEnd = m_Source.GetLength();
      if (!StartWorker(TRUE)) return kCodeFailure;
      return Playing() ? kCodeSuccess : kCodeFailure;
    case kModePaused: OnResume(); break;
    default: break;
  }
  return m_dwMode == kModePlaying ? kCodePending : kCodeFailure;
}

DWORD CMciAviInstance::OnPause() {
  CSingleLock hold(&m_Transport, TRUE);
  if (m_dwMode != kModePlaying) return kCodeSuccess;
  m_dwMode = kModePaused;
  m_Video.Stop();
  m_Audio.Pause();
  m_dwPauseTick = GetTickCount();
  m_bPauseTickKept = TRUE;
  UpdatePosition();
  return kCodeSuccess;
}

DWORD CMciAviInstance::OnResume() {
  CSingleLock hold(&m_Transport, TRUE);
  if (m_dwMode == kModePaused) {
    m_Source.CommitMem();
    m_dwMode = kModePlaying;
    if (m_bPauseTickKept) {
      m_dwPausedMs += GetTickCount() - m_dwPauseTick;
      m_bPauseTickKept = FALSE;
    }
    m_Audio.Restart();
    m_Video.Resume();
    SetEvent(m_hWakeEvent);
  }
  return m_dwMode == kModePlaying ? kCodeSuccess : kCodeFailure;
}

DWORD CMciAviInstance::OnStop() {
  const bool stopping = m_dwMode != kModeStopped;
  if (stopping) {
    {
      CSingleLock hold(&m_Transport, TRUE);
      if (m_dwMode != kModeNotReady) m_dwMode = kModeStopped;
    }
    SetEvent(m_hWakeEvent);
  }
  JoinWorker();  // also one that ended by itself
  if (stopping) {
    m_bRepeat = FALSE;
    SetForward(TRUE);
  }
  return kCodeSuccess;
}

DWORD CMciAviInstance::OnSeek(DWORD flags, const MCI_SEEK_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  OnStop();
  REFERENCE_TIME position = m_rtPosition;
  if (flags & MCI_SEEK_TO_START) position = 0;
  else if (flags & MCI_SEEK_TO_END) position = m_Source.GetLength();
  else if (flags & MCI_TO) position = FromMciTime(parms->dwTo);
  return SeekTo(position);
}

DWORD CMciAviInstance::SeekTo(REFERENCE_TIME position) {
  OnStop();
  m_rtPosition = m_rtStart = m_rtEnd = WithinMaterial(position);
  if (!CreateWindowIfMissing()) return Fail(MCIERR_NO_WINDOW);
  m_Video.ShowFrame(!(m_dwFlags & kFlagSeekExactly));
  m_Source.Seek(m_rtPosition);
  return kCodeSuccess;
}

DWORD CMciAviInstance::OnStep(DWORD flags, const MCI_DGV_STEP_PARMS* parms) {
  if (!parms) return Fail(MCIERR_NULL_PARAMETER_BLOCK);
  switch (m_dwMode) {
    case kModeNotReady: return Fail(MCIERR_DEVICE_NOT_READY);
    case kModePlaying: return kCodeSuccess;
    case kModeOpen: return kCodeFailure;
    default: break;
  }
  OnStop();
  const REFERENCE_TIME step = FramePeriod() * ((flags & MCI_DGV_STEP_FRAMES) ? parms->dwFrames : 1);
  const REFERENCE_TIME from = m_rtPosition;
  const REFERENCE_TIME position = (flags & MCI_DGV_STEP_REVERSE) ? std::max<REFERENCE_TIME>(from - step, 0)
                                                                 : std::min(from + step, m_Source.GetLength());
  m_rtPosition = m_rtStart = m_rtEnd = position;
  m_Video.ShowFrame(FALSE);
  m_Source.Seek(position);
  return kCodeSuccess;
}

BOOL CMciAviInstance::StartWorker(BOOL cue) {
  JoinWorker();
  m_rtStart = m_rtPosition.load();
  if (!cue) SetForward(m_rtEnd >= m_rtStart);
  m_dwMode = kModePlaying;
  ResetEvent(m_hStartedEvent);
  m_hThread = CreateThread(nullptr, kWorkerStackBytes, cue ? CueProc : PlayProc, this, 0, nullptr);
  if (!m_hThread) {
    m_dwError = MCIERR_DRIVER_INTERNAL;
    m_dwMode = kModeStopped;
    return FALSE;
  }
  if (WaitForSingleObject(m_hStartedEvent, kWorkerStartWaitMs) != WAIT_OBJECT_0 &&
      WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0)
    m_dwMode = kModeStopped;
  m_Source.CommitMem();
  return TRUE;
}

// No time-out is needed: the worker looks at the mode at least every pump cycle (20 ms), every
// step of its pass start and finish is bounded (the reader's waits, the outputs' drains of at most
// 5 s), and it ends once the mode is neither playing nor paused. So the instance is never freed
// under a running worker.
void CMciAviInstance::JoinWorker() {
  if (!m_hThread) return;
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

void CMciAviInstance::SetForward(BOOL forward) {
  if (forward) m_dwFlags |= kFlagForward;
  else m_dwFlags &= ~kFlagForward;
}

// A position past the end would turn a later play into a reverse one.
REFERENCE_TIME CMciAviInstance::WithinMaterial(REFERENCE_TIME time) {
  return std::clamp<REFERENCE_TIME>(time, 0, std::max<REFERENCE_TIME>(m_Source.GetLength(), 0));
}
