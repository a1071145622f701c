// The one object of the capture server that talks to the board: the Kivcore driver and its
// five streams, local copies of their state records, the two buffer rings, the capture file
// writer front and the three worker threads (feeder, writer, notify).
#pragma once

#include <atomic>
#include <cstddef>

#include "AudioLevelMeter.h"
#include "BufferRing.h"
#include "CaptureFileWriter.h"
#include "CaptureOwner.h"
#include "Kivcore.h"
#include "User/WinBase.h"
#include "Win/WinTypes.h"

// The client callback: (code, value, user word); its result is not used.
typedef long(STDMETHODCALLTYPE* CaptureCallback)(long code, long value, long user);

// The record the engine fills at Open for VidraCaptureCaps.
struct CaptureCaps {
  LONG lVersion;          // 0x20000
  char szBoardName[256];  // zero-terminated
  LONG lOverlayOpen;      // 1/0
  LONG lReserved1;        // -1
  LONG lReserved2;        // -1
  LONG lMaxDataRate;      // KB/s at 25 frames per second
  LONG lCapability;       // 1 when the capability word has any of KIV_CAPS_AUDIO_MASK
  LONG lCapability2;      // the same
  LONG lAudioOpen;        // audio hardware stream open, 1/0
  LONG lVideoOpen;        // video hardware stream open, 1/0
};
static_assert(sizeof(CaptureCaps) == 292);
static_assert(offsetof(CaptureCaps, szBoardName) == 4 && offsetof(CaptureCaps, lOverlayOpen) == 260);
static_assert(offsetof(CaptureCaps, lMaxDataRate) == 272 && offsetof(CaptureCaps, lVideoOpen) == 288);

inline constexpr LONG kCapsVersion = 0x20000;
inline constexpr DWORD kEngineMark = 0x45475043;  // what the stream callback checks in its user word

// Settings, under HKEY_LOCAL_MACHINE.
inline constexpr char kEngineSettingsKey[] = "Software\\Corvane Systems\\QuilloOleCaptureServer";
inline constexpr char kVBufferCount[] = "VBufferCount";
inline constexpr char kVBufferOverhead[] = "VBufferOverhead";
inline constexpr char kVCaptureTimeDelay[] = "VCaptureTimeDelay";
inline constexpr LONG kDefaultVBufferCount = 15;
inline constexpr LONG kMinVBufferCount = 10;
// The most video buffers a ring holds; larger counts are clamped to it.
inline constexpr LONG kMaxVBufferCount = 100;
inline constexpr LONG kDefaultVBufferOverhead = 150;
inline constexpr LONG kMinVBufferOverhead = 100;
inline constexpr LONG kDefaultVCaptureTimeDelay = 2;
inline constexpr LONG kDefaultAudioBufferCount = 10;

// Frame sizes and rates.
inline constexpr DWORD kProbeFrameBytes = 0x100000;
inline constexpr DWORD kDefaultFrameBytes = 0x47000;
inline constexpr DWORD kMinVideoBufferBytes = 102400;
inline constexpr LONG kRate25 = 25000;     // millihertz
inline constexpr LONG kRate2997 = 29970;
inline constexpr LONG kMinFrameRate = 1000;  // below one frame a second a rate is refused
inline constexpr LONG kDefaultFramePeriodMs = 40;
inline constexpr LONG kDefaultAudioStep = 22050;

// Start modes.
inline constexpr DWORD START_LEVEL_ONLY = 0x10000;
inline constexpr DWORD START_STREAM_BITS = 3;
inline constexpr LONG NO_LIMIT = -1;
inline constexpr LONG kStallWatchdogMs = 2500;
inline constexpr LONG kEndCountdownMs = 2500;
inline constexpr LONG kMaxSkippedPeriods = 10;  // more are not filled in
inline constexpr size_t kMaxFileName = 256;      // with its terminator

// Client callback codes.
inline constexpr long CAPCB_ERROR = 0;
inline constexpr long CAPCB_FINISHED = 1;
inline constexpr long CAPCB_DROPPEDFRAMES = 2;
inline constexpr long CAPCB_PROGRESS = 3;
inline constexpr long CAPCB_STARTED = 4;
inline constexpr long CAPCB_STATUS = 5;
inline constexpr long CAPCB_ERR_WRITE = -17;
inline constexpr LONG kMaxStatus = 4;
inline constexpr LONG NO_STATUS = -1;

// The notify thread's tick, and the stall watchdog's nominal step per tick.
inline constexpr DWORD kNotifyTickMs = 100;
inline constexpr DWORD kNotifyLevelTickMs = 25;  // while a level meter is open
inline constexpr LONG kWatchdogStepMs = 100;
inline constexpr LONG kStallSecondsDropped = 2;  // what a stall adds to the dropped frames

// Feeder stream bits.
inline constexpr LONG FEED_VIDEO = 1;
inline constexpr LONG FEED_AUDIO = 2;

// Threads.
inline constexpr SIZE_T kThreadStack = 4096;
inline constexpr LONG RUN_ENDED = 0;
inline constexpr LONG RUN_RUNNING = 1;
inline constexpr LONG RUN_ASKED_TO_END = 2;
// Bounds of the handshakes: a thread start, a thread end, the end of a capture at Close.
inline constexpr DWORD kThreadStartMs = 2000;
inline constexpr DWORD kThreadEndMs = 3000;
inline constexpr DWORD kCloseDrainMs = 3000;
inline constexpr LONG kEngineErrNotStopped = -2;  // Close: the board never ended its capture

// Capture run states.
enum CaptureRunState : LONG {
  RUNSTATE_IDLE = 0,
  RUNSTATE_STARTED = 1,
  RUNSTATE_FIRST_BUFFER = 2,
  RUNSTATE_RUNNING = 3,
  RUNSTATE_DRAINED = 4,
};

// The callback's active word.
inline constexpr LONG CALLBACK_OFF = 0;
inline constexpr LONG CALLBACK_ON = 1;
inline constexpr LONG CALLBACK_SUSPEND = 2;

class CCaptureEngine {
 public:
  CCaptureEngine();
  ~CCaptureEngine();
  CCaptureEngine(const CCaptureEngine&) = delete;
  CCaptureEngine& operator=(const CCaptureEngine&) = delete;

  LONG Open(CaptureCaps* caps);
  LONG Close();

  LONG OpenVideo(LONG bufferCount);
  LONG OpenAudio(LONG bufferCount, DWORD bufferBytes);
  LONG OpenOverlay(DWORD hWnd);
  LONG CloseVideo();
  LONG CloseAudio();
  LONG CloseOverlay();
  LONG UpdateOverlay(DWORD flags, DWORD hWnd);

  LONG AllocVideoBuffers(LONG count, LONG frameBytes);
  LONG AllocAudioBuffers(LONG count, DWORD bufferBytes);

  LONG ApplyVideoParams();
  LONG ApplyVideoHardware();
  LONG ApplyWaveFormat();
  LONG ApplyAudioHardware();
  LONG GetVideoDataRate() const;
  void ReadSettings();

  void SetCallback(CaptureCallback callback, long user);
  void GetCallback(CaptureCallback* callback, long* user) const;
  LONG SuspendCallback();

  static int STDMETHODCALLTYPE DriverCallback(void* source, DWORD message, DWORD user, DWORD param1, DWORD param2);
  static int STDMETHODCALLTYPE StreamCallback(void* source, DWORD message, DWORD user, DWORD param1, DWORD param2);

  // The data path's time bases from the frame rate: -1 while no usable rate is set.
  LONG SetFrameTiming();
  static DWORD CountSkippedPeriods(DWORD t, DWORD* expected, DWORD period);
  void OnStreamRunning(const CKIVStream* stream, BUFFERHDR* hdr, DWORD t);
  void OnBufferDone(const CKIVStream* stream, BUFFERHDR* hdr, DWORD t);
  LONG DroppedFrames() const { return m_lDroppedFrames.load(); }

  LONG Start(DWORD mode, LONG limitSeconds);
  LONG Stop();
  LONG OpenWriter(LPCSTR fileName);
  LONG CloseWriter();
  LONG WriteSkippedFrames(BUFFERHDR* hdr, DWORD streamId);
  LONG CheckVideoLimit(BUFFERHDR* hdr);
  LONG WriteAudioTail(BUFFERHDR* hdr);

  static const char* BoardName(DWORD capabilityWord);
  static LONG FrameRateOf(DWORD standard);

  // What the threads and tests read.
  bool IsOpen() const { return m_driver.m_hDriver != 0; }
  bool StreamOpen(const CKIVStream& s) const { return s.m_hStream != 0; }
  LONG FrameRate() const { return m_lFrameRate; }
  LONG MaxFrameBytes() const { return m_lMaxFrameBytes; }
  DWORD CapabilityWord() const { return m_dwCaps; }
  LONG VBufferCount() const { return m_lVBufferCount; }
  LONG VBufferOverhead() const { return m_lVBufferOverhead; }
  LONG ProgressDelay() const { return m_lProgressDelay; }
  LONG PendingStatus() const { return m_lPendingStatus.load(); }
  LONG OverlayStatus() const { return m_lOverlayStatus; }
  CBufferRing& VideoRing() { return m_videoRing; }
  CBufferRing& AudioRing() { return m_audioRing; }
  const KivVideoParams& VideoParams() const { return m_v0pr; }
  bool ThreadsRunning() const;

 // One pass of each thread's body; the thread procedures loop over them, tests step them.
  void FeederPass();
  void WriterPass();
  void NotifyPass();

 private:
  static DWORD WINAPI FeederThreadProc(LPVOID engine);
  static DWORD WINAPI WriterThreadProc(LPVOID engine);
  static DWORD WINAPI NotifyThreadProc(LPVOID engine);
  static void RunThread(std::atomic<LONG>& runWord, CCaptureEngine* engine, void (CCaptureEngine::*pass)());
  LONG StartThread(LPTHREAD_START_ROUTINE proc, std::atomic<LONG>& runWord, HANDLE* handle);
  void StopThread(std::atomic<LONG>& runWord, HANDLE* handle);
  void StopThreads();
  bool WaitForIdleRunState();
  void SetWorkerPriority(int priority);
  void FillCaps(CaptureCaps* caps);
  void DropBuffer(CBufferRing& ring, std::atomic<LONG>& pending, BUFFERHDR* hdr);
  void OnVideoDone(BUFFERHDR* hdr, DWORD t);
  void OnAudioDone(BUFFERHDR* hdr, DWORD t);
  static void AddCarry(DWORD* time, LONG* carry, LONG thousandths);
  void FeedVideo();
  void FeedAudio();
  // The feeder found no free buffer of a stream; the writer's next release feeds it again.
  void Starve(LONG bit);
  void FeedAgain(LONG bit);
  void WaitForFeederPass();
  void WriteVideoPass();
  void WriteAudioPass();
  // Writes one chunk of `kind`; false when the write failed (reported to the client).
  bool WriteChunk(std::atomic<DWORD>& streamId, const BUFFERHDR* hdr, WORD kind);
  void ReportWriteError();
  static LONG ReadSetting(const char* name, LONG fallback);
  // Notify thread steps.
  void Notify(long code, long value);
  void ReportFirstDrops();
  void StepRunState();
  void StepRunning();
  void StepWatchdog();
  void StopForStall();
  void StopCapture();
  void ReportPendingStatus();
  // The level meter's results, once it has measured what was asked.
  void ReportLevels();
  // Run state 3 -> 4 once no buffer of either ring is busy.
  void EndRunWhenIdle();

 public:
  CKIVDriver m_driver;
  CKIVStream m_vids;
  CKIVStream m_ivid;
  CKIVStream m_auds;
  CKIVStream m_iaud;
  CKIVStream m_ovrl;

  LONG m_lOverlayStatus;
  CCaptureOwner* m_pOwner;

  bool m_bV0prChanged;
  KivVideoParams m_v0pr;
  KivVideoHardware m_vhpr;
  bool m_bWawpChanged;
  KivWaveParams m_wawp;
  bool m_bAhprChanged;
  KivAudioHardware m_ahpr;

  LONG m_lMaxFrameBytes;
  LONG m_lStandardFlags;
  std::atomic<LONG> m_lFrameRate;  // millihertz; 0 until a video stream has been opened
  LONG m_lAudioBlockAlign;
  DWORD m_dwCaps;
  DWORD m_dwMark;

  CBufferRing m_videoRing;
  CBufferRing m_audioRing;

  // The capture counters and time bases cross threads.
  std::atomic<LONG> m_lVideoChunks;
  std::atomic<LONG> m_lAudioChunks;
  std::atomic<LONG> m_lCaptureFlag;
  std::atomic<LONG> m_lVideoTimeLimit;
  std::atomic<LONG> m_lAudioSampleLimit;
  std::atomic<LONG> m_lAlignVideoLimit;
  std::atomic<LONG> m_lAlignAudioLimit;
  std::atomic<LONG> m_lAlignState;
  std::atomic<LONG> m_lRunState;
  std::atomic<LONG> m_lStallWatchdog;
  std::atomic<LONG> m_lEndCountdown;
  std::atomic<LONG> m_lPendingStatus;
  // Dropped frames of the current capture (the owner's VidraCaptureDroppedFrames).
  std::atomic<LONG> m_lDroppedFrames;
  // The writer finished the file at its size limit: the notify thread ends the capture.
  std::atomic<bool> m_bFileClosed;
  std::atomic<bool> m_bAudioOnly;  // the capture has no video stream
  std::atomic<CAudioLevelMeter*> m_pLevelMeter;
  std::atomic<LONG> m_lLevelBusy;
  DWORD m_dwVideoFeedTime;
  DWORD m_dwVideoExpected;
  LONG m_lFramePeriodMs;
  LONG m_lFeedCarry;
  LONG m_lExpectedCarry;
  LONG m_lThousandthsPerFrame;
  DWORD m_dwAudioFeedPos;
  DWORD m_dwAudioExpected;
  LONG m_lAudioStep;

  std::atomic<LONG> m_lWriterRun;
  std::atomic<LONG> m_lPendingVideo;
  std::atomic<LONG> m_lPendingAudio;
  HANDLE m_hWriterThread;
  CCaptureFileWriter m_writer;
  std::atomic<DWORD> m_dwVideoId;
  std::atomic<DWORD> m_dwAudioId;
  std::atomic<LONG> m_lFeederRun;
  std::atomic<LONG> m_lFeederBits;
  std::atomic<LONG> m_lFeederStarved;  // stream bits whose ring ran out of free buffers
  std::atomic<bool> m_bFeeding;        // from Start to Stop: the feeder may queue buffers
  std::atomic<LONG> m_lFeederPasses;
  HANDLE m_hFeederThread;
  std::atomic<LONG> m_lNotifyRun;
  HANDLE m_hNotifyThread;
  // The notify thread's own: progress countdown, a stop at the limit armed, last chunk count.
  LONG m_lProgressCountdown;
  bool m_bLimitArmed;
  LONG m_lLastChunks;

  std::atomic<CaptureCallback> m_pCallback;
  std::atomic<long> m_lCallbackUser;
  std::atomic<LONG> m_lCallbackActive;

  LONG m_lVBufferCount;
  LONG m_lVBufferOverhead;
  LONG m_lProgressDelay;
};

// The engine of this process, none while the server is closed.
extern CCaptureEngine* g_pCaptureEngine;
