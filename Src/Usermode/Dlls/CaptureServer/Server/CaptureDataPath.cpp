// The capture data path: buffers handed back by the library are stamped with their expected
// time, skipped frame periods counted and the buffer passed on as filled.
#include <cstdint>
#include <cstring>

#include "CaptureEngine.h"
#include "User/WinBase.h"

namespace {
constexpr DWORD kDropWaitMs = 3000;  // the writer empties a pending count within a few passes
}

LONG CCaptureEngine::SetFrameTiming() {
  // Below one frame a second the period is meaningless (and 0 divides by zero).
  const LONG rate = m_lFrameRate.load();
  if (rate < kMinFrameRate) return -1;
  // The rate counts frames per 1000 seconds, so q is the period in microseconds. A rate of 29970
  // gives 33366, kept as 33 ms and 366 thousandths.
  const LONG q = 1000000000 / rate;
  m_lFramePeriodMs = q / 1000;
  m_lThousandthsPerFrame = q % 1000;
  return 0;
}

DWORD CCaptureEngine::CountSkippedPeriods(DWORD t, DWORD* expected, DWORD period) {
  // Needs t at or past the expected time and a period above zero. With t 190, expected 100 and
  // period 40, k is 2 and the next expected time becomes 100 + 3 * 40 = 220.
  const DWORD k = (t - *expected) / period;
  *expected += period * (k + 1);
  return k;
}

void CCaptureEngine::AddCarry(DWORD* time, LONG* carry, LONG thousandths) {
  *carry += thousandths;
  // Whole milliseconds move into the time and the rest stays for later calls. Steps of 366 give
  // 366, 732, then 1098, which adds 1 ms and leaves 98. Without this the times would drift from
  // the true frame rate.
  if (*carry > 1000) {
    *time += static_cast<DWORD>(*carry / 1000);
    *carry %= 1000;
  }
}

int STDMETHODCALLTYPE CCaptureEngine::StreamCallback(void* source, DWORD message, DWORD user, DWORD param1,
                                                     DWORD param2) {
  auto* engine = reinterpret_cast<CCaptureEngine*>(static_cast<uintptr_t>(user));
  // The mark is compared before any other field is used, so a user value that leads to something
  // other than an engine is turned away.
  if (!engine || engine->m_dwMark != kEngineMark) return -1;
  const auto handle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(source));
  const CKIVStream* stream = nullptr;
  LONG bit = 0;
  // Handle 0 is ruled out first, or a message without a source would match a stream whose handle
  // is zero.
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
  // The running message may bring a buffer along, which then takes the same path as any finished
  // one.
  if (hdr) OnBufferDone(stream, hdr, t);
}

void CCaptureEngine::DropBuffer(CBufferRing& ring, std::atomic<LONG>& pending, BUFFERHDR* hdr) {
  // Stops feeding for both streams, not just the one whose buffer came back.
  m_lFeederBits = 0;
  // The release index stays in step only once the writer has taken what is pending.
  const DWORD start = GetTickCount();
  while (pending.load() != 0 && m_lWriterRun.load() == RUN_RUNNING && GetTickCount() - start < kDropWaitMs) Sleep(0);
  // Release moves the index by one slot whichever header it gets, so the older filled buffers have
  // to be released before this one. After the time limit it goes ahead regardless.
  ring.Release(hdr);
  EndRunWhenIdle();
}

void CCaptureEngine::EndRunWhenIdle() {
  int videoBusy = 0;
  int audioBusy = 0;
  // A ring without memory reports failure and counts as having nothing busy, so a capture with one
  // stream can still end.
  if (m_videoRing.CountBusy(&videoBusy) < 0) videoBusy = 0;
  if (m_audioRing.CountBusy(&audioBusy) < 0) audioBusy = 0;
  LONG running = RUNSTATE_RUNNING;
  // The exchange succeeds only from the running state, so calling this again, or during startup,
  // changes nothing.
  if (m_lWriterRun.load() == RUN_RUNNING && videoBusy == 0 && audioBusy == 0)
    m_lRunState.compare_exchange_strong(running, RUNSTATE_DRAINED);
}

void CCaptureEngine::OnBufferDone(const CKIVStream* stream, BUFFERHDR* hdr, DWORD t) {
  if (!hdr || (stream != &m_vids && stream != &m_auds)) return;
  const bool video = stream == &m_vids;
  // A buffer that comes back empty, or after the writer has ended, never reaches the pending
  // count; it goes straight back to the ring.
  if (m_lWriterRun.load() != RUN_RUNNING || hdr->dwLength == 0) {
    DropBuffer(video ? m_videoRing : m_audioRing, video ? m_lPendingVideo : m_lPendingAudio, hdr);
    return;
  }
  LONG started = RUNSTATE_STARTED;
  // Takes effect for the first buffer only; after that the state is no longer RUNSTATE_STARTED.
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
        // Turns the last millisecond into sample frames, whole seconds and remainder apart. At
        // 44100 Hz, last = 1999 gives 44055 + 44100 = 88155.
        m_lAlignAudioLimit = static_cast<LONG>(rate * (last % 1000) / 1000 + rate * (last / 1000));
        // Set after both limits, because WriterPass copies them as soon as it sees state 2.
        m_lAlignState = 2;
      }
      m_dwVideoExpected += period;
      AddCarry(&m_dwVideoExpected, &m_lExpectedCarry, m_lThousandthsPerFrame);
    } else {
      const DWORD k = CountSkippedPeriods(t, &m_dwVideoExpected, period);
      AddCarry(&m_dwVideoExpected, &m_lExpectedCarry, static_cast<LONG>(k) * m_lThousandthsPerFrame);
      // Gaps count as dropped frames only while a video stream is being written.
      if (m_dwVideoId.load() != 0) m_lDroppedFrames += static_cast<LONG>(k);
      // From here until WriteSkippedFrames the offset field carries the number of missing frames,
      // not a position in the data.
      hdr->dwOffset = k;
    }
  }
  // The state must change before the count goes up. The writer acts on the count, and if it found
  // the buffer not yet filled it would still take one off and leave this buffer behind.
  CBufferRing::SetState(hdr, BUFSTATE_FILLED);
  ++m_lPendingVideo;
  m_lFeederBits |= FEED_VIDEO;
}

void CCaptureEngine::OnAudioDone(BUFFERHDR* hdr, DWORD t) {
  // With a meter the audio is measured, never written.
  if (CAudioLevelMeter* meter = m_pLevelMeter.load()) {
    if (meter->m_dwPending.load() != 0 && hdr->dwLength > 0)
      meter->Measure(hdr->pData + hdr->dwOffset, static_cast<DWORD>(hdr->dwLength));
    hdr->dwLength = 0;
  }
  const DWORD expected = m_dwAudioExpected;
  if (t < expected) {
    hdr->dwLength = 0;
  } else {
    hdr->llPosition = expected;
    if (t < expected + static_cast<DWORD>(m_lAudioStep)) {
      const DWORD align = m_lAudioBlockAlign > 0 ? static_cast<DWORD>(m_lAudioBlockAlign) : 1;
      // Audio times are in sample frames. A buffer at 22050 with 88200 bytes and a block of 4
      // holds 22050 frames, so the next is expected at 44100.
      m_dwAudioExpected = t + static_cast<DWORD>(hdr->dwLength) / align;
    } else {
      // Moves the expected time on by whole steps past t. The count returned is not used: audio
      // gaps are neither filled nor added to the dropped frames.
      CountSkippedPeriods(t, &m_dwAudioExpected, static_cast<DWORD>(m_lAudioStep));
    }
  }
  CBufferRing::SetState(hdr, BUFSTATE_FILLED);
  ++m_lPendingAudio;
  m_lFeederBits |= FEED_AUDIO;
}

// ---- feeder ----

namespace {
constexpr DWORD kFeederIdleMs = 30;
constexpr DWORD kWriterIdleMs = 40;
constexpr DWORD kStopPollMs = 20;
// Limits two waits: for the feeder to queue buffers in Start, and for the writer to drain them in
// Stop.
constexpr DWORD kStopBoundMs = 5000;
// How long Stop waits for the capture's audio to end on its last video frame.
constexpr DWORD kAlignBoundMs = 2500;
// Reference times are in units of 100 ns.
constexpr LONGLONG kRefTimePerMs = 10000;
}  // namespace

void CCaptureEngine::FeederPass() {
  const LONG bits = m_bFeeding.load() ? m_lFeederBits.load() : 0;
  if (bits == 0) Sleep(kFeederIdleMs);
  if (bits & FEED_VIDEO) FeedVideo();
  if (bits & FEED_AUDIO) FeedAudio();
  // Counted at the end of the pass, idle ones included, so a change tells WaitForFeederPass that a
  // pass has finished.
  ++m_lFeederPasses;
}

void CCaptureEngine::WaitForFeederPass() {
  if (m_lFeederRun.load() != RUN_RUNNING) return;
  const LONG seen = m_lFeederPasses.load();
  // The unsigned difference stays right when the tick count wraps.
  const DWORD start = GetTickCount();
  while (m_lFeederPasses.load() == seen && GetTickCount() - start < kThreadEndMs) Sleep(kStopPollMs);
}

// Notes that feeding stopped for want of a free buffer. FeedAgain acts on this note alone, so it
// does not restart a stream that the library stopped or refused.
void CCaptureEngine::Starve(LONG bit) {
  m_lFeederStarved |= bit;
  m_lFeederBits &= ~bit;
}

void CCaptureEngine::FeedAgain(LONG bit) {
  // Every buffer of the ring was out, so none is with the library to bring the feeder back:
  // the one just freed does.
  if (m_lFeederStarved.fetch_and(~bit) & bit) m_lFeederBits |= bit;
}

void CCaptureEngine::FeedVideo() {
  BUFFERHDR* hdr = nullptr;
  if (m_videoRing.GetFree(&hdr) < 0) {
    Starve(FEED_VIDEO);
    Sleep(kFeederIdleMs);
    return;
  }
  const CRefTime time(static_cast<LONGLONG>(m_dwVideoFeedTime) * kRefTimePerMs);
  if (m_vids.AddBuffer(hdr, &time) < 0) {
    m_videoRing.Unget(hdr);  // the library did not take it: it stays free for the next pass
    // Not marked as starved: feeding resumes when the library hands a buffer back or reports the
    // stream running.
    m_lFeederBits &= ~FEED_VIDEO;
    return;
  }
  // Advanced only after the library took the buffer, so a refused one is offered again with the
  // same time.
  m_dwVideoFeedTime += static_cast<DWORD>(m_lFramePeriodMs);
  AddCarry(&m_dwVideoFeedTime, &m_lFeedCarry, m_lThousandthsPerFrame);
}

void CCaptureEngine::FeedAudio() {
  BUFFERHDR* hdr = nullptr;
  if (m_audioRing.GetFree(&hdr) < 0) {
    Starve(FEED_AUDIO);
    Sleep(kFeederIdleMs);
    return;
  }
  // Sample frames times 10000, as the library takes them back.
  const CRefTime time(static_cast<LONGLONG>(m_dwAudioFeedPos) * kRefTimePerMs);
  if (m_auds.AddBuffer(hdr, &time) < 0) {
    m_audioRing.Unget(hdr);
    m_lFeederBits &= ~FEED_AUDIO;
    return;
  }
  // Each buffer stands for half a second of sample frames, as set in Start.
  m_dwAudioFeedPos += static_cast<DWORD>(m_lAudioStep);
}

// ---- writer ----

void CCaptureEngine::ReportWriteError() {
  // Loaded once, so the pointer tested is the one called even if it is changed meanwhile.
  const CaptureCallback callback = m_pCallback.load();
  if (callback) callback(CAPCB_ERROR, CAPCB_ERR_WRITE, m_lCallbackUser.load());
}

bool CCaptureEngine::WriteChunk(std::atomic<DWORD>& streamId, const BUFFERHDR* hdr, WORD kind) {
  BUFFERHDR copy = *hdr;
  // In the ring's header this word is the buffer state, so the chunk kind goes into a copy.
  // Writing it to the original would upset the ring.
  copy.wFlags = kind;
  const LONG r = m_writer.Write(streamId.load(), &copy);
  if (r == CFW_S_CLOSED4GB) {
    // The file was finished at its size limit with this chunk: nothing more can go in, and the
    // notify thread ends the capture as at a time limit.
    m_dwVideoId = 0;
    m_dwAudioId = 0;
    m_bFileClosed = true;
    // The chunk did go in, so it counts as written.
    return true;
  }
  if (r < 0) {
    ReportWriteError();
    return false;
  }
  return true;
}

LONG CCaptureEngine::WriteSkippedFrames(BUFFERHDR* hdr, DWORD streamId) {
  const DWORD n = hdr->dwOffset;
  if (n == 0) return 0;
  if (n > static_cast<DWORD>(kMaxSkippedPeriods)) {
    // Too long a gap is not filled at all, but the count must still go, since the frame itself is
    // written next with this header.
    hdr->dwOffset = 0;
    return 0;
  }
  LONG written = 0;
  BUFFERHDR empty = *hdr;
  empty.pData = nullptr;
  empty.cbBuffer = empty.dwOffset = 0;
  empty.dwLength = 0;
  empty.llPosition = 0;
  std::atomic<DWORD> id(streamId);
  for (DWORD i = 0; i < n; ++i) {
    // Counts down to zero, which leaves the offset clean for the real frame. An offset of 3 puts
    // three empty chunks in front of it.
    --hdr->dwOffset;
    if (id.load() != 0 && WriteChunk(id, &empty, CHUNK_KEYFRAME)) ++written;
  }
  return written;
}

LONG CCaptureEngine::CheckVideoLimit(BUFFERHDR* hdr) {
  // Clearing the id ends the video with this frame unwritten. A limit of 10 seconds is stored as
  // 9999, so at 40 ms a frame the one at 9960 is the last to go in.
  if (m_dwVideoId.load() != 0 && hdr->llPosition >= m_lVideoTimeLimit.load()) m_dwVideoId = 0;
  hdr->llPosition = 0;
  return 0;
}

LONG CCaptureEngine::WriteAudioTail(BUFFERHDR* hdr) {
  LONG written = 0;
  const DWORD align = m_lAudioBlockAlign > 0 ? static_cast<DWORD>(m_lAudioBlockAlign) : 1;
  const DWORD start = static_cast<DWORD>(hdr->llPosition);
  const DWORD limit = static_cast<DWORD>(m_lAudioSampleLimit.load());
  if (m_dwAudioId.load() != 0 && start + static_cast<DWORD>(hdr->dwLength) / align >= limit) {
    if (start < limit) {
      BUFFERHDR tail = *hdr;
      // Cuts the buffer at the limit. With limit 441000, start 440000 and a block of 4, the last
      // 1000 frames remain, 4000 bytes.
      tail.dwLength = static_cast<LONG>((limit - start) * align);
      tail.llPosition = 0;
      if (WriteChunk(m_dwAudioId, &tail, CHUNK_AUDIO)) written = 1;
    }
    // Also keeps WriteAudioPass from writing the same buffer a second time in full.
    m_dwAudioId = 0;
  }
  hdr->llPosition = 0;
  return written;
}

void CCaptureEngine::WriteVideoPass() {
  BUFFERHDR* hdr = nullptr;
  if (m_videoRing.GetFilled(&hdr) == 0) {
    if (hdr->dwLength != 0) {
      // The missing frames come first so that the file keeps its time order; they are not checked
      // against the time limit.
      m_lVideoChunks += WriteSkippedFrames(hdr, m_dwVideoId.load());
      if (m_lVideoTimeLimit.load() != NO_LIMIT) CheckVideoLimit(hdr);
      if (m_dwVideoId.load() != 0 && WriteChunk(m_dwVideoId, hdr, CHUNK_KEYFRAME)) ++m_lVideoChunks;
    }
    m_videoRing.Release(hdr);
    FeedAgain(FEED_VIDEO);
  }
  // Lowered only after Release, because DropBuffer takes zero to mean that the release index has
  // caught up. It is lowered even if no filled buffer was found, so the count cannot stick.
  --m_lPendingVideo;
  // Any video buffer restarts the countdown that WriterPass runs while Stop waits for a last
  // frame.
  m_lEndCountdown = kEndCountdownMs;
}

void CCaptureEngine::WriteAudioPass() {
  BUFFERHDR* hdr = nullptr;
  if (m_audioRing.GetFilled(&hdr) == 0) {
    if (m_lAudioSampleLimit.load() != NO_LIMIT) m_lAudioChunks += WriteAudioTail(hdr);
    hdr->llPosition = 0;
    if (m_dwAudioId.load() != 0 && WriteChunk(m_dwAudioId, hdr, CHUNK_AUDIO)) ++m_lAudioChunks;
    m_audioRing.Release(hdr);
    FeedAgain(FEED_AUDIO);
  }
  --m_lPendingAudio;
}

void CCaptureEngine::WriterPass() {
  if (m_lAlignState.load() == 1) {
    m_lEndCountdown -= static_cast<LONG>(kWriterIdleMs);
    // No video arrived to set a common end, so both streams end here without one.
    if (m_lEndCountdown.load() <= 0) {
      m_lAlignState = 3;
      m_dwVideoId = 0;
      m_dwAudioId = 0;
    }
  } else if (m_lAlignState.load() == 2) {
    // Taken over before the pending buffers are handled, so the new limits already apply to those
    // written in this pass.
    m_lVideoTimeLimit = m_lAlignVideoLimit.load();
    m_lAudioSampleLimit = m_lAlignAudioLimit.load();
    m_lAlignState = 3;
  }
  if (m_lPendingVideo.load() != 0) WriteVideoPass();
  if (m_lPendingAudio.load() != 0) WriteAudioPass();
  if (m_lPendingVideo.load() == 0 && m_lPendingAudio.load() == 0) Sleep(kWriterIdleMs);
}

// ---- start, stop, file ----

LONG CCaptureEngine::Start(DWORD mode, LONG limitSeconds) {
  const bool levelOnly = (mode & START_LEVEL_ONLY) != 0;
  const bool video = StreamOpen(m_vids);
  const bool audio = StreamOpen(m_auds);
  // Checked before anything is changed, so a bad rate leaves the engine as it was.
  if (video && SetFrameTiming() < 0) return -1;
  const int priority = levelOnly ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_TIME_CRITICAL;
  m_lCaptureFlag = levelOnly ? 0 : 1;
  m_lRunState = levelOnly ? RUNSTATE_IDLE : RUNSTATE_STARTED;
  m_lStallWatchdog = kStallWatchdogMs;
  m_lPendingVideo = 0;
  m_lPendingAudio = 0;
  m_lVideoChunks = 0;
  m_lAudioChunks = 0;
  m_lDroppedFrames = 0;
  m_bFileClosed = false;
  m_bAudioOnly = audio && !video;
  m_dwVideoFeedTime = m_dwVideoExpected = 0;
  m_lFeedCarry = m_lExpectedCarry = 0;
  m_dwAudioFeedPos = m_dwAudioExpected = 0;
  m_lAudioStep = static_cast<LONG>(m_wawp.wfx.nSamplesPerSec / 2);
  m_lVideoTimeLimit = NO_LIMIT;
  m_lAudioSampleLimit = NO_LIMIT;
  if (limitSeconds != NO_LIMIT) {
    // A limit of 0 counts as one second. Ten seconds become 9999 ms of video and, at 44100 Hz,
    // 441000 sample frames.
    const LONG seconds = limitSeconds == 0 ? 1 : limitSeconds;
    m_lVideoTimeLimit = video ? seconds * 1000 - 1 : NO_LIMIT;
    m_lAudioSampleLimit = audio ? static_cast<LONG>(seconds * static_cast<LONG>(m_wawp.wfx.nSamplesPerSec)) : NO_LIMIT;
  }
  m_lAlignState = 0;
  if (video) ApplyVideoParams();
  if (audio) {
    ApplyWaveFormat();
    ApplyAudioHardware();
  }
  m_lFeederStarved = 0;
  m_bFeeding = true;
  m_lFeederBits = static_cast<LONG>(mode & START_STREAM_BITS);
  if (m_hFeederThread) SetThreadPriority(m_hFeederThread, priority);
  const DWORD start = GetTickCount();
  // The feeder clears its bits once the rings are used up or the library takes no more. Waiting
  // for that gives the driver queued buffers from the start; after 5 seconds it is started anyway.
  while (m_lFeederBits.load() != 0 && m_lFeederRun.load() == RUN_RUNNING && GetTickCount() - start < kStopBoundMs)
    Sleep(0);
  if (m_hWriterThread) SetThreadPriority(m_hWriterThread, priority);
  return m_driver.Start() < 0 ? -1 : 0;
}

LONG CCaptureEngine::Stop() {
  if (m_lAlignState.load() == 0 && StreamOpen(m_vids) && StreamOpen(m_auds)) {
    // Asks OnVideoDone to fix a common end at its next frame that is on time. With no file open
    // the ids are zero and the wait below ends at once.
    m_lAlignState = 1;
    const DWORD start = GetTickCount();
    while (m_dwVideoId.load() != 0 && m_dwAudioId.load() != 0 && GetTickCount() - start < kAlignBoundMs)
      Sleep(kWriterIdleMs);
  }
  m_bFeeding = false;
  // Cleared as well, or FeedAgain could switch feeding back on while the writer drains the rings.
  m_lFeederStarved = 0;
  m_lFeederBits = 0;
  // A buffer the feeder queued after the library's Reset would stay with it: let a pass that
  // began before the bits were cleared end first.
  WaitForFeederPass();
  if (m_driver.Stop() < 0) return -1;
  m_driver.Reset();
  const DWORD start = GetTickCount();
  // Buffers still pending are written before the run is checked for its end, since each one counts
  // as busy.
  while ((m_lPendingVideo.load() != 0 || m_lPendingAudio.load() != 0) && GetTickCount() - start < kStopBoundMs)
    Sleep(kStopPollMs);
  // When every buffer was already filled, none comes back empty to end the run: the drain does.
  EndRunWhenIdle();
  SetWorkerPriority(THREAD_PRIORITY_IDLE);
  return 0;
}

LONG CCaptureEngine::OpenWriter(LPCSTR fileName) {
  char name[kMaxFileName];
  if (!fileName) return CFW_E_CREATE;
  const size_t length = strnlen(fileName, kMaxFileName);
  // The longest name accepted is kMaxFileName - 1 characters, so the copy below always includes
  // the terminator.
  if (length == kMaxFileName) return CFW_E_CREATE;  // no room for its terminator
  std::memcpy(name, fileName, length + 1);
  // The writer is given the frame period; a capture without video takes the 25 Hz one.
  LONG rate = m_lFrameRate;
  if (rate < kMinFrameRate) {
    if (StreamOpen(m_ivid)) return -1;
    rate = kRate25;
  }
  const LONG opened = m_writer.Open(name, 1000000000 / rate);
  if (opened < 0) return opened;
  if (StreamOpen(m_ivid)) {
    auto bmhp = KivRecord<KivBitmapParams>(KIV_BMHP);
    m_vids.GetState(&bmhp.head);
    BUFFERHDR format{};
    format.cbSize = sizeof(BUFFERHDR);
    format.pData = reinterpret_cast<LPBYTE>(&bmhp.format);
    format.cbBuffer = format.dwLength = sizeof(bmhp.format);
    DWORD id = 0;
    const LONG r = m_writer.AddStream(&id, kTwoccDc, &format, 0, 0);
    if (r != 0) return r;
    // Published only once the stream exists, as a nonzero id is what lets the writer pass write.
    m_dwVideoId = id;
  }
  if (StreamOpen(m_iaud)) {
    m_auds.GetState(&m_wawp.head);
    BUFFERHDR format{};
    format.cbSize = sizeof(BUFFERHDR);
    format.pData = reinterpret_cast<LPBYTE>(&m_wawp.wfx);
    format.cbBuffer = format.dwLength = sizeof(WAVEFORMATEX);
    DWORD id = 0;
    const LONG r = m_writer.AddStream(&id, kTwoccWb, &format, 0, 0);
    // Returns without closing the writer or clearing a video id already set; CloseWriter does
    // both.
    if (r != 0) return r;
    m_dwAudioId = id;
  }
  return 0;
}

LONG CCaptureEngine::CloseWriter() {
  // The ids go first, so a writer pass that tests them from now on starts no write while the file
  // is being closed.
  m_dwVideoId = 0;
  m_dwAudioId = 0;
  m_writer.Close();
  return 0;
}
