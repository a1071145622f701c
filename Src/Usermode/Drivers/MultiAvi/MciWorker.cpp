// The instance's worker thread: one pass after another over the play range, each streamed,
// prefilled and started, then pumped in step with the clock until the end of the range or a
// stop; a repeating play starts the next pass at the range's start again. The clock is the
// video output's own when it has one, else the machine's millisecond tick.
#include <algorithm>

#include "MciAviInstance.h"
#include "User/WinBase.h"

DWORD WINAPI CMciAviInstance::PlayProc(LPVOID instance) {
  static_cast<CMciAviInstance*>(instance)->PlayThread(FALSE);
  return 0;
}

DWORD WINAPI CMciAviInstance::CueProc(LPVOID instance) {
  static_cast<CMciAviInstance*>(instance)->PlayThread(TRUE);
  return 0;
}

void CMciAviInstance::PlayThread(BOOL cue) {
  while (PassStart()) {
    StartOutputs(cue);
    while (Pump(TRUE)) WaitForSingleObject(m_hWakeEvent, kPumpCycleMs);
    if (!m_bRepeat || !Playing()) break;
    // The clock of the next pass starts at the range's start, in either direction: the reader
    // goes there too.
    m_rtPosition = m_rtStart.load();
    m_Source.Seek(m_rtPosition);
  }
  FinishPlay();
}

BOOL CMciAviInstance::PassStart() {
  HANDLE ready = m_Source.WaitEvent();
  ResetEvent(ready);
  if (m_Source.Streaming(m_rtEnd, m_rtStart) != WFX_OK) return FALSE;
  WaitForSingleObject(ready, kStreamingWaitMs);
  if (m_Audio.IsOpen()) m_Audio.Pause();
  if (m_Video.IsOpen() && !m_Video.Begin()) return FALSE;
  Pump(FALSE);
  WaitForSingleObject(ready, kPrefillWaitMs);
  CRefTime probe;
  m_bDeviceClock = m_Video.GetTime(&probe);
  CSingleLock hold(&m_Transport, TRUE);
  m_dwPausedMs = 0;
  m_dwStartTick = timeGetTime();
  // A pause that came during the prefill counts from the start.
  m_dwPauseTick = m_dwStartTick.load();
  m_bPauseTickKept = m_dwMode == kModePaused;
  return TRUE;
}

// A cue leaves the outputs stopped and waits, paused, for a resume. Drawing began at the
// position the cue starts from, so the video channel's start position is that one already.
void CMciAviInstance::StartOutputs(BOOL cue) {
  if (cue) {
    OnPause();
  } else {
    m_Audio.Restart();
    m_Video.Start();
  }
  SetEvent(m_hStartedEvent);
}

BOOL CMciAviInstance::Pump(BOOL clocked) {
  for (;;) {
    const DWORD mode = m_dwMode;
    if (mode == kModePaused) return TRUE;
    // Stopped, or the channels were taken down under the play: nothing is left to pump.
    if (mode != kModePlaying) return FALSE;
    if (clocked) {
      UpdatePosition();
      if (EndReached()) return FALSE;
    }
    const BOOL video = m_Video.Pump();
    const BOOL audio = m_Audio.Pump();
    if (!video && !audio) break;
    Sleep(0);
  }
  return !EndReached();
}

void CMciAviInstance::UpdatePosition() {
  CSingleLock hold(&m_Transport, TRUE);
  REFERENCE_TIME elapsed = kNoDeviceTime;
  CRefTime device;
  if (m_bDeviceClock && m_Video.GetTime(&device)) elapsed = device;
  if (elapsed == kNoDeviceTime) {
    // Unsigned: the tick passes 0x7FFFFFFF after 24.8 days and wraps after 49.7. A paused play's
    // clock stands at its pause.
    const DWORD now = m_bPauseTickKept ? m_dwPauseTick.load() : timeGetTime();
    const DWORD ms = now - m_dwStartTick - m_dwPausedMs;
    elapsed = static_cast<REFERENCE_TIME>(ms) * kTicksPerMs;
  }
  m_rtPosition = Forward() ? m_rtStart + elapsed : m_rtStart - elapsed;
}

BOOL CMciAviInstance::EndReached() {
  const REFERENCE_TIME position = m_rtPosition, end = m_rtEnd;
  return Forward() ? position >= end : position <= end;
}

void CMciAviInstance::FinishPlay() {
  m_Source.Stop();
  m_Video.Stop();
  UpdatePosition();
  m_Video.Stop();
  m_Video.Flush();
  m_Video.End();
  m_Audio.Reset();
  // The clock runs on past the end until it is read: the play stops within its range.
  const REFERENCE_TIME start = m_rtStart, end = m_rtEnd;
  const REFERENCE_TIME position = std::clamp<REFERENCE_TIME>(m_rtPosition, std::min(start, end), std::max(start, end));
  m_rtPosition = m_rtStart = m_rtEnd = position;
  m_Source.Seek(position);
  {
    CSingleLock hold(&m_Transport, TRUE);
    if (m_dwMode != kModeNotReady) m_dwMode = kModeStopped;
    m_bRepeat = FALSE;
  }
  SetEvent(m_hStartedEvent);  // a pass that failed to start need not keep the command waiting
  m_Notify.Notify(kCodeSuccess, MCI_NOTIFY);
}
