// One open of the driver: a reader, the audio and video channels that play it, the play
// position and mode, the MCI command handlers that work on them, and the worker thread that
// plays. The worker and the outputs' callbacks read the mode, position, flags and clock while
// the MCI caller changes them, so those are atomics; the caller's pause and resume and the
// worker's finish change the mode under one lock, so neither undoes the other.
#pragma once

#include <atomic>

#include "AudioChannel.h"
#include "AviFileFormat.h"
#include "AviSource.h"
#include "ChannelOwner.h"
#include "Mfc/AfxMt.h"
#include "MciNotify.h"
#include "Mm/Mci.h"
#include "OutputHost.h"
#include "Segment.h"
#include "VideoChannel.h"
#include "VideoWnd.h"

// One millisecond in reference time (100 ns).
constexpr REFERENCE_TIME kTicksPerMs = 10000;

// MCI modes.
constexpr DWORD kModeNotReady = 524;
constexpr DWORD kModeStopped = 525;
constexpr DWORD kModePlaying = 526;
constexpr DWORD kModePaused = 529;
constexpr DWORD kModeOpen = 530;

// m_dwFlags.
constexpr DWORD kFlagTimeFormatMask = 0x0F;
constexpr DWORD kFlagSeekExactly = 0x20;
constexpr DWORD kFlagForward = 0x40;

// The worker thread.
constexpr DWORD kWorkerStackBytes = 65536;
constexpr DWORD kWorkerStartWaitMs = 4000;  // a play or cue command waits this long for the start
constexpr DWORD kStreamingWaitMs = 700;     // for the reader's first windows
constexpr DWORD kPrefillWaitMs = 500;       // for the reader after the prefill
constexpr DWORD kPumpCycleMs = 20;          // the longest sleep between pump cycles
// An output clock that has no time to tell.
constexpr REFERENCE_TIME kNoDeviceTime = -1;

// Notification codes of the handlers.
constexpr DWORD kCodePending = 0;
constexpr DWORD kCodeSuccess = MCI_NOTIFY_SUCCESSFUL;
constexpr DWORD kCodeFailure = MCI_NOTIFY_FAILURE;

// The driver's own device-capability items.
constexpr DWORD MCI_CACHE_ITEM_ALLBITS = 0x4100;
constexpr DWORD MCI_CACHE_ITEM_DRAWCAPS = 0x4101;

// The product the driver names itself.
constexpr const char* kMciProductName = "Quillo AVI cache 32";

class CMciAviInstance : public COutputHost, public CChannelOwner, public CSegmentHost {
 public:
  // NULL when the instance cannot be made.
  static CMciAviInstance* Create(LPARAM param1, LPARAM param2);
  ~CMciAviInstance() override;
  CMciAviInstance(const CMciAviInstance&) = delete;
  CMciAviInstance& operator=(const CMciAviInstance&) = delete;

  // Runs one MCI command; answers its MCI error.
  DWORD Dispatch(UINT command, DWORD flags, DWORD_PTR parms);

  // Commands of a file this driver cannot play go to the system's AVI driver; the instance
  // owns its open of that driver and closes it with itself.
  BOOL ForwardToSystem() const { return m_bForwardToSystem; }
  void SetForwardToSystem(BOOL on) { m_bForwardToSystem = on; }
  HDRVR SystemDriver() const { return m_hSystemDriver; }
  void SetSystemDriver(HDRVR driver) { m_hSystemDriver = driver; }

  // COutputHost
  long LockData(BUFFERHDR* sample) override { return m_Source.CMemoryCache::LockData(sample); }
  long Unlock(BUFFERHDR* sample) override { return m_Source.CMemoryCache::Unlock(sample); }
  int Signal() override;

  // CChannelOwner and CSegmentHost
  CAVISource& Source() override { return m_Source; }
  COutputHost* Host() override { return this; }
  CRefTime Position() override { return m_rtPosition.load(); }
  BOOL Forward() override { return (m_dwFlags & kFlagForward) != 0; }
  HWND VideoWindow() override { return m_Wnd.Window(); }
  HDC VideoWindowDC() override { return m_Wnd.WindowDC(); }
  RECT VideoWindowRect() override;
  BOOL Playing() override;
  void StopPlay() override { OnStop(); }
  DWORD OpenChannels(DWORD* streamFlags, BOOL reopen) override;
  CVideoChannel& Video() override { return m_Video; }

 private:
  explicit CMciAviInstance(const MCI_OPEN_DRIVER_PARMS* open);

  DWORD RunCommand(UINT command, DWORD flags, DWORD_PTR parms);
  // Leaves the command's error and answers the failure code.
  DWORD Fail(DWORD error);

  // Open and close.
  DWORD OnOpen(DWORD flags, const MCI_DGV_OPEN_PARMSW* parms);
  DWORD OnClose();
  DWORD OpenElement(LPCWSTR element);
  void CloseBoardDrivers();

  // The video window: made when missing; FALSE when it cannot be made.
  BOOL CreateWindowIfMissing();
  // The window an open asks for: at the video's frame (the default place without one), with the
  // caller's style or as a child of the caller's window.
  DWORD OpenWindow(DWORD flags, const MCI_DGV_OPEN_PARMSW* parms);
  // The window commands.
  DWORD OnPut(DWORD flags, const MCI_DGV_RECT_PARMS* parms);
  DWORD OnWhere(MCI_DGV_RECT_PARMS* parms);
  DWORD OnWindow(DWORD flags, const MCI_DGV_WINDOW_PARMSW* parms);
  DWORD OnUpdate(DWORD flags, const MCI_DGV_UPDATE_PARMS* parms);
  // The video channel draws into the window now current.
  void HandWindowToVideo();

  // Transport.
  DWORD OnPlay(DWORD flags, const MCI_PLAY_PARMS* parms);
  DWORD OnCue(DWORD flags, const MCI_DGV_CUE_PARMS* parms);
  DWORD OnPause();
  DWORD OnResume();
  DWORD OnStop();
  DWORD OnSeek(DWORD flags, const MCI_SEEK_PARMS* parms);
  DWORD OnStep(DWORD flags, const MCI_DGV_STEP_PARMS* parms);
  // Moves to `position` (within the material) with the first frame shown there.
  DWORD SeekTo(REFERENCE_TIME position);
  // Starts the play or cue thread and waits for its start; FALSE when it could not be made.
  BOOL StartWorker(BOOL cue);
  // Waits for a worker that is ending or has ended and forgets it.
  void JoinWorker();
  void SetForward(BOOL forward);
  REFERENCE_TIME WithinMaterial(REFERENCE_TIME time);

  // The worker thread.
  static DWORD WINAPI PlayProc(LPVOID instance);
  static DWORD WINAPI CueProc(LPVOID instance);
  void PlayThread(BOOL cue);
  BOOL PassStart();
  void StartOutputs(BOOL cue);
  // One pump round: FALSE when stopped or at the end. Without `clocked` the position stays
  // where it is (the prefill).
  BOOL Pump(BOOL clocked);
  void UpdatePosition();
  BOOL EndReached();
  void FinishPlay();
  REFERENCE_TIME FromMciTime(DWORD value);
  DWORD ToMciTime(REFERENCE_TIME time);
  // The file's frame period in 100 ns; 0 without a file.
  REFERENCE_TIME FramePeriod();

  // Status, set and information.
  DWORD OnStatus(DWORD flags, MCI_STATUS_PARMS* parms);
  DWORD StatusItem(DWORD flags, DWORD item, DWORD_PTR* value);
  DWORD OnGetDevCaps(DWORD flags, MCI_GETDEVCAPS_PARMS* parms);
  BOOL DrawCaps();
  DWORD OnInfo(DWORD flags, MCI_INFO_PARMSW* parms);
  DWORD OnSet(DWORD flags, const MCI_DGV_SET_PARMS* parms);
  DWORD OnSetAudio(DWORD flags);

  CMciNotify m_Notify;
  CAVISource m_Source;
  CVideoWnd m_Wnd;
  std::atomic<LONGLONG> m_rtStart{0}, m_rtEnd{0}, m_rtPosition{0};
  CAudioChannel m_Audio;
  CVideoChannel m_Video;
  HANDLE m_hThread = nullptr;  // the worker; only the MCI caller starts and joins it
  std::atomic<BOOL> m_bDeviceClock{FALSE};
  std::atomic<DWORD> m_dwStartTick{0}, m_dwPauseTick{0}, m_dwPausedMs{0};
  std::atomic<BOOL> m_bPauseTickKept{FALSE};  // a tick of 0 is a time like any other
  CCriticalSection m_Transport;
  HANDLE m_hWakeEvent;
  HANDLE m_hStartedEvent;
  DWORD m_dwError = 0;
  std::atomic<DWORD> m_dwMode{kModeNotReady};
  DWORD m_dwSpeed = 1000;
  DWORD m_dwVolume = 0x03E803E8;
  std::atomic<DWORD> m_dwFlags{MCI_FORMAT_MILLISECONDS | kFlagSeekExactly | kFlagForward};
  BOOL m_bVideoOpen = FALSE, m_bAudioOpen = FALSE;
  std::atomic<BOOL> m_bRepeat{FALSE};
  MCIDEVICEID m_wDeviceID;
  BOOL m_bForwardToSystem = FALSE;
  HDRVR m_hSystemDriver = nullptr;
};
