// The stamps, skipped periods and hand-over of buffers the library hands back, stepped with
// buffers of the engine's own rings and no board.
#include <gtest/gtest.h>

#include "CaptureEngine.h"

namespace {

// Puts an engine into the started state by hand instead of calling Start, then feeds it library
// messages on the test's own thread, so the effects can be read as soon as Message returns.
// Nothing here writes the filled buffers out, so they stay queued for the checks.
class DataPath : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.m_vids.m_hStream = 0x101;  // stand-ins: only the handle words tell the streams apart
    engine_.m_auds.m_hStream = 0x202;
    engine_.m_lWriterRun = RUN_RUNNING;
    engine_.m_lRunState = RUNSTATE_STARTED;
    ASSERT_EQ(engine_.VideoRing().Alloc(16, 1024), 0);
    ASSERT_EQ(engine_.AudioRing().Alloc(4, 1024), 0);
  }
  void TearDown() override {
    engine_.m_vids.m_hStream = 0;
    engine_.m_auds.m_hStream = 0;
    engine_.m_lWriterRun = RUN_ENDED;
  }
  // Queues a video buffer and hands it back with `bytes` filled at time `t` (ms).
  BUFFERHDR* Video(DWORD t, LONG bytes = 500) {
    BUFFERHDR* hdr = nullptr;
    EXPECT_EQ(engine_.VideoRing().GetFree(&hdr), 0);
    hdr->dwLength = bytes;
    Message(0x101, KIV_MSG_DONE, hdr, t);
    return hdr;
  }
  // The callback takes both the engine and the header as 32-bit words, so their addresses must fit
  // in a DWORD. Messages that carry no buffer pass a null hdr.
  void Message(DWORD source, DWORD message, BUFFERHDR* hdr, DWORD t) {
    EXPECT_EQ(CCaptureEngine::StreamCallback(reinterpret_cast<void*>(static_cast<uintptr_t>(source)), message,
                                             static_cast<DWORD>(reinterpret_cast<uintptr_t>(&engine_)),
                                             static_cast<DWORD>(reinterpret_cast<uintptr_t>(hdr)), t),
              0);
  }
  CCaptureEngine engine_;
};

TEST_F(DataPath, AFrameRateBelowOneHertzIsRefusedAndTheRatesGiveTheirPeriods) {
  // Rates are in thousandths of a hertz. 29.97 Hz has a period of about 33.3667 ms, cut to 33
  // whole milliseconds and 366 thousandths.
  const struct { LONG Rate; LONG Result; LONG P; LONG T; } rows[] = {
      {0, -1, 40, 0}, {999, -1, 40, 0}, {kRate25, 0, 40, 0}, {kRate2997, 0, 33, 366}, {1000, 0, 1000, 0}};
  for (const auto& r : rows) {
    CCaptureEngine engine;
    engine.m_lFrameRate = r.Rate;
    EXPECT_EQ(engine.SetFrameTiming(), r.Result) << r.Rate;
    EXPECT_EQ(engine.m_lFramePeriodMs, r.P) << r.Rate;
    EXPECT_EQ(engine.m_lThousandthsPerFrame, r.T) << r.Rate;
  }
}

TEST_F(DataPath, OnTimeFramesAt2997AreStampedWithTheCarriedMillisecond) {
  engine_.m_lFrameRate = kRate2997;
  ASSERT_EQ(engine_.SetFrameTiming(), 0);
  // Each period adds 366 thousandths to a carry: 366, 732, then 1098, which yields a whole
  // millisecond, so the fourth stamp is 66 + 33 + 1 = 100. The frames come 5 ms late, less than a
  // period, so they count no skips.
  const DWORD stamps[] = {0, 33, 66, 100, 133};
  for (DWORD s : stamps) {
    BUFFERHDR* hdr = Video(s + 5);
    EXPECT_EQ(hdr->llPosition, static_cast<LONGLONG>(s));
    EXPECT_EQ(hdr->dwOffset, 0u);
    EXPECT_EQ(CBufferRing::State(hdr), BUFSTATE_FILLED);
  }
  EXPECT_EQ(engine_.m_lPendingVideo.load(), 5);
  EXPECT_EQ(engine_.m_lRunState.load(), RUNSTATE_FIRST_BUFFER);
  EXPECT_NE(engine_.m_lFeederBits.load() & FEED_VIDEO, 0);
}

TEST_F(DataPath, ALateFrameCountsItsSkippedPeriodsAndAnEarlyOneIsEmptied) {
  engine_.m_lFrameRate = kRate25;
  ASSERT_EQ(engine_.SetFrameTiming(), 0);
  Video(0);
  BUFFERHDR* late = Video(40 + 100);  // 2.5 periods after the expected 40 ms
  EXPECT_EQ(late->llPosition, 40);
  EXPECT_EQ(late->dwOffset, 2u);
  // Due at 40, plus two skipped periods of 40 ms, plus the frame's own period: 160. The remaining
  // 20 ms of lateness do not shift the timeline.
  EXPECT_EQ(engine_.m_dwVideoExpected, 160u);
  EXPECT_EQ(engine_.DroppedFrames(), 0);  // no video stream in a file: nothing counts
  engine_.m_dwVideoId = 0x63643030;
  Video(160 + 40);
  EXPECT_EQ(engine_.DroppedFrames(), 1);
  engine_.m_dwVideoId = 0;
  // The frame at 200 was one period late, which puts the next at 160 + 40 + 40 = 240, so 230 is
  // too soon.
  BUFFERHDR* early = Video(230);
  EXPECT_EQ(early->dwLength, 0);
  EXPECT_EQ(CBufferRing::State(early), BUFSTATE_FILLED);  // the writer frees it unwritten

  DWORD expected = 0;
  EXPECT_EQ(CCaptureEngine::CountSkippedPeriods(11 * 40 + 39, &expected, 40), 11u);
  EXPECT_EQ(expected, 12u * 40);
}

TEST_F(DataPath, AnEmptyBufferIsFreedAtOnceAndStopsTheFeederAndTheLastDrainEndsTheRun) {
  engine_.m_lFrameRate = kRate25;
  ASSERT_EQ(engine_.SetFrameTiming(), 0);
  engine_.m_lRunState = RUNSTATE_RUNNING;
  engine_.m_lFeederBits = FEED_VIDEO | FEED_AUDIO;
  // One empty video buffer clears the audio feeder bit as well, while the RUNNING message below
  // sets only the bit of its own stream.
  BUFFERHDR* hdr = Video(0, 0);
  EXPECT_EQ(CBufferRing::State(hdr), BUFSTATE_FREE);
  EXPECT_EQ(engine_.m_lFeederBits.load(), 0);
  EXPECT_EQ(engine_.m_lPendingVideo.load(), 0);
  EXPECT_EQ(engine_.m_lRunState.load(), RUNSTATE_DRAINED);  // no buffer left busy
  Message(0x101, KIV_MSG_RUNNING, nullptr, 0);
  EXPECT_EQ(engine_.m_lFeederBits.load(), FEED_VIDEO);
  Message(0x101, KIV_MSG_STOPPED, nullptr, 0);
  EXPECT_EQ(engine_.m_lFeederBits.load(), 0);
}

TEST_F(DataPath, AudioIsStampedInSampleFramesAndAForeignUserWordIsRefused) {
  engine_.m_lAudioBlockAlign = 4;
  BUFFERHDR* hdr = nullptr;
  ASSERT_EQ(engine_.AudioRing().GetFree(&hdr), 0);
  // 4000 bytes at a block align of 4 are 1000 sample frames; the buffer is stamped with the count
  // before it.
  hdr->dwLength = 4000;
  Message(0x202, KIV_MSG_DONE, hdr, 0);
  EXPECT_EQ(hdr->llPosition, 0);
  EXPECT_EQ(engine_.m_dwAudioExpected, 1000u);
  EXPECT_EQ(engine_.m_lPendingAudio.load(), 1);

  // Zeroed storage of an engine's size and alignment: the address itself is readable, so the
  // refusal has to come from what it holds.
  alignas(CCaptureEngine) static unsigned char notAnEngine[sizeof(CCaptureEngine)] = {};
  EXPECT_EQ(CCaptureEngine::StreamCallback(nullptr, KIV_MSG_DONE, static_cast<DWORD>(reinterpret_cast<uintptr_t>(notAnEngine)), 0, 0), -1);
}

}  // namespace
