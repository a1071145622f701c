// The notify thread's ticks, stepped one at a time on an engine without a board, with a
// recording client callback and owner.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "CaptureEngine.h"

namespace {

using Call = std::pair<long, long>;

// Plays both the client and the owner. Its stop only counts the request and leaves the engine as
// it is, so ticks after a stop run on with the same state.
struct Recorder : CCaptureOwner {
  static long STDMETHODCALLTYPE Callback(long code, long value, long user) {
    reinterpret_cast<Recorder*>(static_cast<uintptr_t>(user))->calls.emplace_back(code, value);
    return 0;
  }
  LONG VidraStopCapture() override {
    ++stops;
    return 0;
  }
  long User() { return static_cast<long>(reinterpret_cast<uintptr_t>(this)); }
  // Empties the list, so each check sees just the calls made since the last one.
  std::vector<Call> Take() { return std::exchange(calls, {}); }
  std::vector<Call> calls;
  int stops = 0;
};

// No notify thread runs: each NotifyPass is one tick, so the countdowns move only when a test says
// so.
class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.m_pOwner = &owner_;
    engine_.m_lFrameRate = kRate25;
    engine_.SetCallback(Recorder::Callback, owner_.User());
  }
  // A capture that has had its first buffer, with its start already reported.
  void Running() {
    // The flag, the watchdog and the run state must be in place before the pass, which reports the
    // start and moves the state on to RUNSTATE_RUNNING. That pass leaves the progress countdown at
    // its full length.
    engine_.m_lCaptureFlag = 1;
    engine_.m_lStallWatchdog = kStallWatchdogMs;
    engine_.m_lRunState = RUNSTATE_FIRST_BUFFER;
    engine_.NotifyPass();
    ASSERT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_STARTED, 0}}));
  }
  // Ticks while video chunks keep coming; the ticks that reported progress.
  std::vector<int> ProgressTicks(int ticks) {
    std::vector<int> at;
    for (int t = 1; t <= ticks; ++t) {
      // A new chunk before each pass keeps the stall watchdog rewound. Calls other than progress
      // are taken and thrown away here.
      ++engine_.m_lVideoChunks;
      engine_.NotifyPass();
      for (const Call& c : owner_.Take())
        if (c.first == CAPCB_PROGRESS) at.push_back(t);
    }
    return at;
  }
  Recorder owner_;
  CCaptureEngine engine_;
};

TEST_F(Notify, TheStartIsReportedOnceAndProgressEveryDelayPlusOneTicks) {
  Running();
  EXPECT_EQ(engine_.m_lRunState.load(), RUNSTATE_RUNNING);
  // A delay of 2 reports on the third tick, then starts over.
  EXPECT_EQ(ProgressTicks(9), (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(owner_.stops, 0);
}

TEST_F(Notify, ProgressCarriesTheVideoChunksAndTheEndTheVideoOrElseAudioChunks) {
  Running();
  engine_.m_lVideoChunks = 40;
  for (int t = 0; t < 3; ++t) engine_.NotifyPass();
  EXPECT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_PROGRESS, 40}}));
  // The end carries the video chunks when there are some, else the audio chunks: 250 with both, 20
  // when video is 0.
  const struct { LONG Video; LONG Audio; long Value; } rows[] = {{250, 20, 250}, {0, 20, 20}};
  for (const auto& r : rows) {
    engine_.m_lVideoChunks = r.Video;
    engine_.m_lAudioChunks = r.Audio;
    engine_.m_lRunState = RUNSTATE_DRAINED;
    engine_.NotifyPass();
    EXPECT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_FINISHED, r.Value}}));
    EXPECT_EQ(engine_.m_lRunState.load(), RUNSTATE_IDLE);
  }
  engine_.NotifyPass();  // idle: nothing more
  EXPECT_TRUE(owner_.Take().empty());
}

TEST_F(Notify, WithoutAnActiveCallbackTheRunStateWaitsAndALateCallbackStillGetsTheStart) {
  engine_.SetCallback(nullptr, 0);
  engine_.m_lRunState = RUNSTATE_FIRST_BUFFER;
  engine_.m_lPendingStatus = 2;
  for (int t = 0; t < 3; ++t) engine_.NotifyPass();
  EXPECT_EQ(engine_.m_lRunState.load(), RUNSTATE_FIRST_BUFFER);
  EXPECT_EQ(engine_.PendingStatus(), 2);  // kept for the client to come

  engine_.SetCallback(Recorder::Callback, owner_.User());
  // A suspend is answered by the next pass, which switches the callback off and makes no call;
  // setting the callback again switches it back on.
  engine_.m_lCallbackActive = CALLBACK_SUSPEND;
  engine_.NotifyPass();
  EXPECT_EQ(engine_.m_lCallbackActive.load(), CALLBACK_OFF);  // the suspend acknowledged
  EXPECT_TRUE(owner_.Take().empty());

  engine_.SetCallback(Recorder::Callback, owner_.User());
  engine_.NotifyPass();
  EXPECT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_STARTED, 0}, {CAPCB_STATUS, 2}}));
}

TEST_F(Notify, TwentyFiveTicksWithoutANewFrameStopTheCaptureAsAStalledBoard) {
  engine_.m_lProgressDelay = engine_.m_lProgressCountdown = 1000;  // no progress calls in the way
  const struct { LONG RunState; } rows[] = {{RUNSTATE_STARTED}, {RUNSTATE_RUNNING}};
  for (const auto& r : rows) {
    engine_.m_lDroppedFrames = 3;
    engine_.m_lCaptureFlag = 0;
    engine_.m_lStallWatchdog = kStallWatchdogMs;
    engine_.m_lRunState = r.RunState;
    owner_.stops = 0;
    // 24 ticks are one short of the watchdog's span and the next one uses it up. The report then
    // adds two seconds of frames at 25 Hz, 50, to the 3 already dropped.
    for (int t = 0; t < 24; ++t) engine_.NotifyPass();
    EXPECT_EQ(owner_.stops, 0) << r.RunState;
    // Discards whatever the 24 ticks reported, so that only the calls of the stalling tick are
    // compared.
    owner_.Take();
    engine_.NotifyPass();
    EXPECT_EQ(owner_.stops, 1) << r.RunState;
    EXPECT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_DROPPEDFRAMES, 3 + 50}})) << r.RunState;
    EXPECT_EQ(engine_.DroppedFrames(), 53);
    // The recorder's stop changes nothing in the engine, so the state stays here; the row that
    // began in RUNSTATE_STARTED has moved on too, without a buffer.
    EXPECT_EQ(engine_.m_lRunState.load(), RUNSTATE_RUNNING);
    for (int t = 0; t < 30; ++t) engine_.NotifyPass();  // the watchdog fires once
    EXPECT_EQ(owner_.stops, 1) << r.RunState;
  }
}

TEST_F(Notify, ANewFrameRewindsTheWatchdog) {
  Running();
  for (int t = 0; t < 20; ++t) engine_.NotifyPass();
  ++engine_.m_lVideoChunks;
  // Forty ticks in all, more than the watchdog's 25: the first after the new chunk rewinds it and
  // the other 19 each take one step.
  for (int t = 0; t < 20; ++t) engine_.NotifyPass();
  EXPECT_EQ(owner_.stops, 0);
  EXPECT_EQ(engine_.m_lStallWatchdog.load(), kStallWatchdogMs - 19 * kWatchdogStepMs);
}

TEST_F(Notify, TheCaptureStopsOnceBothWriterStreamsEndedAtTheLimitOrWithTheFile) {
  engine_.m_lVideoTimeLimit = 9999;
  engine_.m_dwVideoId = 0x63643030;
  engine_.m_dwAudioId = 0x62773130;
  Running();
  engine_.m_dwVideoId = 0;  // video at its limit, audio not yet
  ProgressTicks(2);
  EXPECT_EQ(owner_.stops, 0);
  // Both ids are now 0 with a limit set, so a stop is asked for, and the two ticks together ask
  // only once.
  engine_.m_dwAudioId = 0;
  ProgressTicks(2);
  EXPECT_EQ(owner_.stops, 1);

  engine_.m_lVideoTimeLimit = NO_LIMIT;  // no limit: the ended streams alone stop nothing
  Running();
  ProgressTicks(2);
  EXPECT_EQ(owner_.stops, 1);
  engine_.m_bFileClosed = true;  // the writer finished the file at its size limit
  ProgressTicks(2);
  EXPECT_EQ(owner_.stops, 2);
  EXPECT_FALSE(engine_.m_bFileClosed.load());
}

TEST_F(Notify, TheFirstDropsOfACaptureAreReportedOnceAndCountAsItsFirstBuffer) {
  engine_.m_lCaptureFlag = 1;
  engine_.m_lStallWatchdog = kStallWatchdogMs;
  engine_.m_lRunState = RUNSTATE_STARTED;
  engine_.NotifyPass();
  EXPECT_TRUE(owner_.Take().empty());
  // Drops count even though no buffer has arrived: a single pass reports them first and then the
  // start.
  engine_.m_lDroppedFrames = 4;
  engine_.NotifyPass();
  EXPECT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_DROPPEDFRAMES, 4}, {CAPCB_STARTED, 0}}));
  engine_.m_lDroppedFrames = 9;
  ProgressTicks(2);
  EXPECT_TRUE(owner_.Take().empty());
}

TEST_F(Notify, ADriverStatusIsForwardedOnceAndOneOutsideZeroToFourDropped) {
  KivStatus status{};
  status.dwStatus = 3;
  const auto user = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&engine_));
  const auto record = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&status));
  EXPECT_EQ(CCaptureEngine::DriverCallback(nullptr, KIV_MSG_DRIVER_STATUS, user, record, 0), 0);
  // Another driver message gives 1 and leads to no client call, and a null user word gives -3.
  EXPECT_EQ(CCaptureEngine::DriverCallback(nullptr, KIV_MSG_DRIVER_STARTED, user, 0, 0), 1);
  EXPECT_EQ(CCaptureEngine::DriverCallback(nullptr, KIV_MSG_DRIVER_STATUS, 0, record, 0), -3);
  engine_.NotifyPass();
  engine_.NotifyPass();
  EXPECT_EQ(owner_.Take(), (std::vector<Call>{{CAPCB_STATUS, 3}}));
  engine_.m_lPendingStatus = 9;
  engine_.NotifyPass();
  EXPECT_TRUE(owner_.Take().empty());
  EXPECT_EQ(engine_.PendingStatus(), NO_STATUS);
}

}  // namespace
