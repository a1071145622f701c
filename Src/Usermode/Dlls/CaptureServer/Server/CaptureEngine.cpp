/*
 * Brings a capture session up and down: the driver is opened first, then the threads, and the
 * streams with their buffer rings are added later on request. Each stream's settings live in a
 * local record that is sent to the board and then read back, so later sizes and rates come from
 * what the driver reports. The worker threads and the callers meet through atomic run words and
 * the capture run state, and the waits on them here are bounded. Close waits for the capture to go
 * idle, then silences the client, closes the streams, ends the threads and closes the driver last.
 */
#include "CaptureEngine.h"

#include <cstring>

#include "RegEntry.h"
#include "User/WinBase.h"

CCaptureEngine* g_pCaptureEngine = nullptr;

namespace {

// The record type is deduced from the member passed in, so a tag cannot be paired with a
// separately spelled type.
template <typename R>
void InitRecord(R& record, DWORD tag) {
  record = KivRecord<R>(tag);
}

// Polls `done` with yields until it holds or `ms` of machine time have passed.
template <typename F>
bool WaitUntil(F done, DWORD ms) {
  const DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: start
    // 0xFFFFFFF0 and now 0x10 give 32 ms. The last done() catches a condition that came true just
    // as the time ran out.
    if (GetTickCount() - start >= ms) return done();
    Sleep(0);
  }
  return true;
}

}  // namespace

// The changed flags start true so that the first Apply call on an open stream sends its record.
// The two capture limits start at -1, which means no limit.
CCaptureEngine::CCaptureEngine()
    : m_lOverlayStatus(0), m_pOwner(nullptr), m_bV0prChanged(true), m_v0pr{}, m_vhpr{}, m_bWawpChanged(true),
      m_wawp{}, m_bAhprChanged(true), m_ahpr{}, m_lMaxFrameBytes(0), m_lStandardFlags(0), m_lFrameRate(0),
      m_lAudioBlockAlign(0), m_dwCaps(0), m_dwMark(kEngineMark), m_lVideoChunks(0), m_lAudioChunks(0),
      m_lCaptureFlag(0), m_lVideoTimeLimit(-1), m_lAudioSampleLimit(-1), m_lAlignVideoLimit(0),
      m_lAlignAudioLimit(0), m_lAlignState(0), m_lRunState(RUNSTATE_IDLE), m_lStallWatchdog(0),
      m_lEndCountdown(0), m_lPendingStatus(NO_STATUS), m_lDroppedFrames(0), m_bFileClosed(false),
      m_bAudioOnly(false), m_pLevelMeter(nullptr), m_lLevelBusy(0), m_dwVideoFeedTime(0), m_dwVideoExpected(0),
      m_lFramePeriodMs(kDefaultFramePeriodMs), m_lFeedCarry(0), m_lExpectedCarry(0), m_lThousandthsPerFrame(0),
      m_dwAudioFeedPos(0), m_dwAudioExpected(0), m_lAudioStep(kDefaultAudioStep), m_lWriterRun(RUN_ENDED),
      m_lPendingVideo(0), m_lPendingAudio(0), m_hWriterThread(nullptr), m_dwVideoId(0), m_dwAudioId(0),
      m_lFeederRun(RUN_ENDED), m_lFeederBits(0), m_lFeederStarved(0), m_bFeeding(false), m_lFeederPasses(0),
      m_hFeederThread(nullptr), m_lNotifyRun(RUN_ENDED), m_hNotifyThread(nullptr), m_lProgressCountdown(0),
      m_bLimitArmed(false), m_lLastChunks(0), m_pCallback(nullptr), m_lCallbackUser(0),
      m_lCallbackActive(CALLBACK_OFF), m_lVBufferCount(kDefaultVBufferCount), m_lVBufferOverhead(kDefaultVBufferOverhead),
      m_lProgressDelay(kDefaultVCaptureTimeDelay) {
  InitRecord(m_v0pr, KIV_V0PR);
  InitRecord(m_vhpr, KIV_VHPR);
  InitRecord(m_wawp, KIV_WAWP);
  InitRecord(m_ahpr, KIV_AHPR);
}

// Each step checks for something to undo or skips a null handle, so this works after a Close,
// after a failed Open and on an engine that was never opened.
CCaptureEngine::~CCaptureEngine() {
  StopThreads();  // a failed Open may have left some running
  m_writer.Close();
  for (CKIVStream* s : {&m_ovrl, &m_iaud, &m_auds, &m_ivid, &m_vids})
    if (StreamOpen(*s)) s->Close();
  if (IsOpen()) m_driver.Close();
  m_videoRing.Free();
  m_audioRing.Free();
}

// Only the model bits count. A model that is not listed also comes back as "Tarn", so that name
// does not prove the board was recognised.
const char* CCaptureEngine::BoardName(DWORD capabilityWord) {
  switch (capabilityWord & KIV_CAPS_MODEL_MASK) {
    case KIV_MODEL_VELA: return "Vela";
    case KIV_MODEL_OXTEL_PLUS: return "Oxtel plus";
    case KIV_MODEL_TARN_PLUS: return "Tarn plus";
    case KIV_MODEL_ZEMRO: return "Zemro";
    case KIV_MODEL_VELA_PLUS: return "Vela plus";
    case KIV_MODEL_BRISK: return "Brisk";
    default: return "Tarn";
  }
}

// Result in millihertz. Standards outside the first case list, unknown ones included, count as 25
// frames a second.
LONG CCaptureEngine::FrameRateOf(DWORD standard) {
  switch (standard) {
    case 0: case 3: case 5: case 6: case 7: case 8: return kRate2997;
    default: return kRate25;
  }
}

// ---- threads ----

void CCaptureEngine::RunThread(std::atomic<LONG>& runWord, CCaptureEngine* engine, void (CCaptureEngine::*pass)()) {
  runWord = RUN_RUNNING;
  while (runWord.load() != RUN_ASKED_TO_END) (engine->*pass)();
  // StopThread waits for this value, so it must stay the thread's last write to the engine.
  runWord = RUN_ENDED;
}

DWORD WINAPI CCaptureEngine::FeederThreadProc(LPVOID engine) {
  auto* e = static_cast<CCaptureEngine*>(engine);
  RunThread(e->m_lFeederRun, e, &CCaptureEngine::FeederPass);
  return 0;
}

DWORD WINAPI CCaptureEngine::WriterThreadProc(LPVOID engine) {
  auto* e = static_cast<CCaptureEngine*>(engine);
  RunThread(e->m_lWriterRun, e, &CCaptureEngine::WriterPass);
  return 0;
}

DWORD WINAPI CCaptureEngine::NotifyThreadProc(LPVOID engine) {
  auto* e = static_cast<CCaptureEngine*>(engine);
  RunThread(e->m_lNotifyRun, e, &CCaptureEngine::NotifyPass);
  return 0;
}

// Succeeds only once the new thread has set its run word to running. On a timeout the handle stays
// set, so that StopThreads can still deal with the thread.
LONG CCaptureEngine::StartThread(LPTHREAD_START_ROUTINE proc, std::atomic<LONG>& runWord, HANDLE* handle) {
  *handle = CreateThread(nullptr, kThreadStack, proc, this, 0, nullptr);
  if (!*handle) return -1;
  if (WaitUntil([&] { return runWord.load() == RUN_RUNNING; }, kThreadStartMs)) return 0;
  return -1;
}

void CCaptureEngine::StopThread(std::atomic<LONG>& runWord, HANDLE* handle) {
  if (!*handle) return;
  LONG running = RUN_RUNNING;
  // Only a running thread is asked to end. Overwriting RUN_ENDED would leave a request nobody
  // answers, and the wait below would use up its whole bound.
  runWord.compare_exchange_strong(running, RUN_ASKED_TO_END);
  // The pass in progress ends within its own sleep; the thread cannot be killed, so past the
  // bound its handle is closed and the thread left to end on its own.
  WaitUntil([&] { return runWord.load() == RUN_ENDED; }, kThreadEndMs);
  CloseHandle(*handle);
  *handle = nullptr;
}

void CCaptureEngine::StopThreads() {
  StopThread(m_lFeederRun, &m_hFeederThread);
  StopThread(m_lWriterRun, &m_hWriterThread);
  StopThread(m_lNotifyRun, &m_hNotifyThread);
}

bool CCaptureEngine::ThreadsRunning() const {
  return m_lFeederRun.load() == RUN_RUNNING && m_lWriterRun.load() == RUN_RUNNING &&
         m_lNotifyRun.load() == RUN_RUNNING;
}

// The notify thread is left at its own priority. Workers that have no handle are skipped.
void CCaptureEngine::SetWorkerPriority(int priority) {
  if (m_hWriterThread) SetThreadPriority(m_hWriterThread, priority);
  if (m_hFeederThread) SetThreadPriority(m_hFeederThread, priority);
}

// ---- open and close ----

LONG CCaptureEngine::Open(CaptureCaps* caps) {
  m_lRunState = RUNSTATE_IDLE;
  // The engine's address travels to the callback as a 32-bit user word, which relies on pointers
  // of that size.
  const LONG opened = m_driver.Open(KIV_WORK_CAPTURE, DriverCallback, static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)));
  if (opened < 0) return opened;
  if (StartThread(NotifyThreadProc, m_lNotifyRun, &m_hNotifyThread) < 0 ||
      StartThread(WriterThreadProc, m_lWriterRun, &m_hWriterThread) < 0 ||
      StartThread(FeederThreadProc, m_lFeederRun, &m_hFeederThread) < 0) {
    // Nothing waits for a run state here: take down what was started and opened.
    StopThreads();
    m_driver.Close();
    return -1;
  }
  SetWorkerPriority(THREAD_PRIORITY_IDLE);
  ReadSettings();
  FillCaps(caps);
  return 0;
}

void CCaptureEngine::FillCaps(CaptureCaps* caps) {
  std::memset(caps, 0, sizeof(*caps));
  // If this query fails the board is reported as "Unknown" with no audio capability, and m_dwCaps
  // keeps its earlier value.
  auto query = KivRecord<KivCaps>(KIV_CAPS);
  query.lIn = -1;
  const char* name = "Unknown";
  LONG flag = 0;
  if (m_driver.GetState(&query.head) >= 0) {
    m_dwCaps = query.dwCaps;
    name = BoardName(m_dwCaps);
    flag = (m_dwCaps & KIV_CAPS_AUDIO_MASK) != 0 ? 1 : 0;
  }
  // Copying one byte less than the field holds keeps the zero from the memset as terminator.
  std::strncpy(caps->szBoardName, name, sizeof(caps->szBoardName) - 1);
  caps->lVersion = kCapsVersion;
  caps->lCapability = flag;
  caps->lCapability2 = flag;
  caps->lOverlayOpen = caps->lReserved1 = caps->lReserved2 = caps->lMaxDataRate = -1;
  caps->lAudioOpen = caps->lVideoOpen = -1;
}

// Returns false only when the wait ran out. The state is forced to idle even then, so the caller
// can go on tearing down.
bool CCaptureEngine::WaitForIdleRunState() {
  if (m_lRunState.load() == RUNSTATE_IDLE) return true;
  // Only the notify thread brings the run state back, and only while a callback is active: a
  // capture made without one has nothing to wait for.
  if (m_lCallbackActive.load() != CALLBACK_ON) {
    m_lRunState = RUNSTATE_IDLE;
    return true;
  }
  if (WaitUntil([&] { return m_lRunState.load() == RUNSTATE_IDLE; }, kCloseDrainMs)) return true;
  m_lRunState = RUNSTATE_IDLE;
  return false;
}

LONG CCaptureEngine::Close() {
  // Open left the writer and feeder at idle priority, where other busy threads could keep them
  // from finishing within the time bounds below.
  SetWorkerPriority(THREAD_PRIORITY_NORMAL);
  // This must come before the callback is suspended: the wait is skipped when no callback is
  // active, and a running capture would then be cut off.
  const bool stopped = WaitForIdleRunState();
  SuspendCallback();
  SetCallback(nullptr, 0);
  CloseAudio();
  CloseVideo();
  CloseOverlay();
  StopThreads();
  if (IsOpen()) m_driver.Close();
  // A capture that did not end in time is reported only here, after everything has been closed all
  // the same.
  return stopped ? 0 : kEngineErrNotStopped;
}

// ---- settings ----

LONG CCaptureEngine::ReadSetting(const char* name, LONG fallback) {
  DWORD value = 0;
  // A setting that cannot be read is written back with its default, so it shows up in the registry
  // for editing.
  if (RegRead(HKEY_LOCAL_MACHINE, kEngineSettingsKey, name, &value, REG_DWORD, nullptr)) return static_cast<LONG>(value);
  value = static_cast<DWORD>(fallback);
  RegWrite(HKEY_LOCAL_MACHINE, kEngineSettingsKey, name, &value, REG_DWORD, nullptr);
  return fallback;
}

void CCaptureEngine::ReadSettings() {
  m_lVBufferCount = ReadSetting(kVBufferCount, kDefaultVBufferCount);
  m_lVBufferOverhead = ReadSetting(kVBufferOverhead, kDefaultVBufferOverhead);
  m_lProgressDelay = ReadSetting(kVCaptureTimeDelay, kDefaultVCaptureTimeDelay);
  // A count that is too small falls back to the default, not to the minimum: 5 becomes 15, while
  // 200 is cut to 100. Corrections stay in memory and the stored value is not rewritten.
  if (m_lVBufferCount < kMinVBufferCount) m_lVBufferCount = kDefaultVBufferCount;
  if (m_lVBufferCount > kMaxVBufferCount) m_lVBufferCount = kMaxVBufferCount;
  if (m_lVBufferOverhead < kMinVBufferOverhead) m_lVBufferOverhead = kDefaultVBufferOverhead;
  if (m_lProgressDelay <= 0) m_lProgressDelay = kDefaultVCaptureTimeDelay;
}

// ---- streams ----

LONG CCaptureEngine::OpenVideo(LONG bufferCount) {
  const DWORD self = static_cast<DWORD>(reinterpret_cast<uintptr_t>(this));
  if (!StreamOpen(m_vids) && m_vids.Open(&m_driver, KIV_STREAM_VIDS, nullptr, StreamCallback, self) < 0) return -1;
  if (!StreamOpen(m_ivid) && m_ivid.Open(&m_driver, KIV_STREAM_IVID, nullptr, nullptr, 0) < 0) return -1;
  m_ivid.GetState(&m_vhpr.head);
  if (m_vids.GetState(&m_v0pr.head) < 0) return -1;
  // Asks for 1 MiB frames, then takes the size the driver reports back. The changed flag must be
  // set first or ApplyVideoParams would return without sending anything.
  m_v0pr.dwMaxFrameBytes = kProbeFrameBytes;
  m_bV0prChanged = true;
  ApplyVideoParams();
  if (m_v0pr.dwMaxFrameBytes == 0) m_v0pr.dwMaxFrameBytes = kDefaultFrameBytes;
  m_lMaxFrameBytes = static_cast<LONG>(m_v0pr.dwMaxFrameBytes);
  m_lFrameRate = FrameRateOf(m_vhpr.dwStandard);
  return AllocVideoBuffers(bufferCount, m_lMaxFrameBytes);
}

LONG CCaptureEngine::AllocVideoBuffers(LONG count, LONG frameBytes) {
  if (count < 1) count = kDefaultVBufferCount;
  if (count > kMaxVBufferCount) count = kMaxVBufferCount;
  if (frameBytes < 1) frameBytes = static_cast<LONG>(kDefaultFrameBytes);
  // Adds the overhead percentage and rounds up to whole KB: 100001 bytes at 150 percent give
  // 150001, then 151024 / 1024 = 147 KB, or 150528 bytes. The 64-bit product matters, as 20000000
  // * 150 would overflow a LONG.
  const long long padded = static_cast<long long>(frameBytes) * m_lVBufferOverhead / 100 + 1023;
  long long size = padded / 1024 * 1024;
  if (size < kMinVideoBufferBytes) size = kMinVideoBufferBytes;
  // Checked before the old ring is freed, so a size that is too large leaves the present buffers
  // in place.
  if (size > 0x7FFFFFFF) return -1;
  if (m_videoRing.Free() < 0) return -1;
  if (m_videoRing.Alloc(count, static_cast<DWORD>(size)) < 0) return -1;
  // Keeps the frame size without the padding. The changed flag is not touched, so this alone does
  // not make ApplyVideoParams send the record.
  m_v0pr.dwMaxFrameBytes = static_cast<DWORD>(frameBytes);
  return 0;
}

LONG CCaptureEngine::OpenAudio(LONG bufferCount, DWORD bufferBytes) {
  const DWORD self = static_cast<DWORD>(reinterpret_cast<uintptr_t>(this));
  if (!StreamOpen(m_auds) && m_auds.Open(&m_driver, KIV_STREAM_AUDS, nullptr, StreamCallback, self) < 0) return -1;
  if (!StreamOpen(m_iaud)) {
    const LONG r = m_iaud.Open(&m_driver, KIV_STREAM_IAUD, nullptr, nullptr, 0);
    if (r < 0) return r;
  }
  if (m_auds.GetState(&m_wawp.head) >= 0) {
    // Half a second of sound per buffer, for example 88200 bytes at 176400 bytes a second. The
    // caller's size counts only when the format cannot be read.
    bufferBytes = m_wawp.wfx.nAvgBytesPerSec / 2;
    m_lAudioBlockAlign = m_wawp.wfx.nBlockAlign;
  }
  m_iaud.GetState(&m_ahpr.head);
  return AllocAudioBuffers(bufferCount, bufferBytes);
}

LONG CCaptureEngine::AllocAudioBuffers(LONG count, DWORD bufferBytes) {
  // Unlike the video count, this one has no upper clamp.
  if (count < 1) count = kDefaultAudioBufferCount;
  if (m_audioRing.Free() < 0) return -1;
  return m_audioRing.Alloc(count, bufferBytes);
}

LONG CCaptureEngine::OpenOverlay(DWORD hWnd) {
  if (!StreamOpen(m_ovrl) && m_ovrl.Open(&m_driver, KIV_STREAM_OVRL, nullptr, nullptr, 0) < 0) return -1;
  auto window = KivRecord<KivWindow>(KIV_HWND);
  window.hWnd = hWnd;
  m_ovrl.SetState(&window.head);
  auto ovpr = KivRecord<KivOverlayParams>(KIV_OVPR);
  m_lOverlayStatus = m_ovrl.GetState(&ovpr.head) >= 0 ? static_cast<LONG>(ovpr.dwStatus) : 0;
  LONG none = -1;
  // Posts the status only if none is waiting, so one not yet reported to the client is not
  // overwritten.
  m_lPendingStatus.compare_exchange_strong(none, m_lOverlayStatus);
  return 0;
}

LONG CCaptureEngine::UpdateOverlay(DWORD flags, DWORD hWnd) {
  // Either of these bits closes the overlay, whatever the other bits say.
  if (flags & 0x11) return CloseOverlay();
  if (!StreamOpen(m_ovrl)) OpenOverlay(hWnd);
  if (!StreamOpen(m_ovrl)) return 0;
  auto update = KivRecord<KivUpdate>(KIV_UPDT);
  // The two masks share bit 4: flags 4 set both fields, 8 sets only dwShow and 2 sets only
  // dwSecond.
  update.dwShow = (flags & 0xC) != 0;
  update.dwSecond = (flags & 6) != 0;
  m_ovrl.SetState(&update.head);
  return 0;
}

// The ring goes last, so that its memory is not freed while the stream is still open. A second
// call finds nothing left to do.
LONG CCaptureEngine::CloseVideo() {
  if (StreamOpen(m_ivid)) m_ivid.Close();
  if (StreamOpen(m_vids)) m_vids.Close();
  if (m_videoRing.HasMemory()) m_videoRing.Free();
  return 0;
}

LONG CCaptureEngine::CloseAudio() {
  if (StreamOpen(m_iaud)) m_iaud.Close();
  if (StreamOpen(m_auds)) m_auds.Close();
  if (m_audioRing.HasMemory()) m_audioRing.Free();
  return 0;
}

LONG CCaptureEngine::CloseOverlay() {
  if (StreamOpen(m_ovrl)) m_ovrl.Close();
  return 0;
}

// ---- records ----

LONG CCaptureEngine::ApplyVideoParams() {
  if (!StreamOpen(m_vids) || !m_bV0prChanged) return 0;
  const LONG r = m_vids.SetState(&m_v0pr.head);
  if (r >= 0) m_bV0prChanged = false;
  // Read back after success and failure alike, since the driver may have settled on other values
  // than those sent.
  m_vids.GetState(&m_v0pr.head);
  return r;
}

LONG CCaptureEngine::ApplyWaveFormat() {
  LONG r = 0;
  if (StreamOpen(m_auds) && m_bWawpChanged) {
    r = m_auds.SetState(&m_wawp.head);
    if (r >= 0) m_bWawpChanged = false;
    m_auds.GetState(&m_wawp.head);
    // Taken from the format read back, so it follows what the driver accepted and not what was
    // asked for.
    m_lAudioBlockAlign = m_wawp.wfx.nBlockAlign;
  }
  // Runs even if the wave format was unchanged or refused. Its own result is dropped, and the
  // caller sees only that of the wave format.
  ApplyAudioHardware();
  return r;
}

LONG CCaptureEngine::ApplyAudioHardware() {
  if (!StreamOpen(m_iaud) || !m_bAhprChanged) return 0;
  const LONG r = m_iaud.SetState(&m_ahpr.head);
  if (r >= 0) m_bAhprChanged = false;
  m_iaud.GetState(&m_ahpr.head);
  return r;
}

// There is no changed flag for this record, so each call on an open stream sends it. The video
// parameters follow only on a result above 0, and then only if they are marked as changed.
LONG CCaptureEngine::ApplyVideoHardware() {
  if (!StreamOpen(m_ivid)) return -1;
  LONG r = m_ivid.SetState(&m_vhpr.head);
  if (r > 0) r = ApplyVideoParams();
  m_ivid.GetState(&m_vhpr.head);
  return r;
}

LONG CCaptureEngine::GetVideoDataRate() const {
  // KB per second, rounded up, with the frame rate cut to whole frames: 29970 counts as 29, so
  // frames of 290816 bytes give 8236. Before a rate is known the result is 0.
  return static_cast<LONG>((static_cast<long long>(m_lFrameRate / 1000) * m_v0pr.dwMaxFrameBytes + 1023) / 1024);
}
