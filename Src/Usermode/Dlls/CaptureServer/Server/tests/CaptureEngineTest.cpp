// The engine's set-up and tear-down on a board the Plug and Play manager started, and the
// faults of both.
#include "CaptureEngine.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KivClient.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "User/WinBase.h"

namespace {

using SimBoard::BoardPreset;
using SimBoard::LineSystem;

// 0x3004 has bits set above the model bits and still finds its name. Values without a name of
// their own, such as 3, 7 and 15, get the same name as 0.
TEST(CaptureEngineNames, BoardNameByModelBits) {
  const struct { DWORD Caps; const char* Name; } rows[] = {
      {1, "Vela"}, {2, "Oxtel plus"}, {0x3004, "Tarn plus"}, {5, "Zemro"}, {6, "Vela plus"},
      {8, "Brisk"}, {0, "Tarn"}, {3, "Tarn"}, {7, "Tarn"}, {15, "Tarn"}};
  for (const auto& r : rows) EXPECT_STREQ(CCaptureEngine::BoardName(r.Caps), r.Name) << r.Caps;
}

TEST(CaptureEngineNames, FrameRateByStandard) {
  for (DWORD s : {0u, 3u, 5u, 6u, 7u, 8u}) EXPECT_EQ(CCaptureEngine::FrameRateOf(s), kRate2997) << s;
  // Values such as 9 and 100 fall back to 25 frames a second rather than fail.
  for (DWORD s : {1u, 2u, 4u, 9u, 100u}) EXPECT_EQ(CCaptureEngine::FrameRateOf(s), kRate25) << s;
}

TEST(CaptureEngineSettings, CountsBelowTheFloorOrAboveTheRingAreMendedAndMissingValuesWrittenBack) {
  LumoTesting::RegistrySandbox registry;
  // A count below the floor becomes the default, not the floor: 9 gives 15, while 10 is kept. One
  // that is too large is cut to the maximum. The stored -1 has to be read as signed, or it would
  // pass for a huge count and be cut to the maximum instead of giving 15.
  const struct { LONG Stored; LONG Used; } rows[] = {{9, 15}, {10, 10}, {100, 100}, {5000, kMaxVBufferCount}, {-1, 15}};
  for (const auto& r : rows) {
    DWORD v = static_cast<DWORD>(r.Stored);
    ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE, kEngineSettingsKey, kVBufferCount, &v, REG_DWORD, nullptr));
    CCaptureEngine engine;
    engine.ReadSettings();
    EXPECT_EQ(engine.VBufferCount(), r.Used) << r.Stored;
  }
  CCaptureEngine engine;
  // A stored zero overhead counts as unusable and is replaced by the default.
  DWORD zero = 0;
  ASSERT_TRUE(RegWrite(HKEY_LOCAL_MACHINE, kEngineSettingsKey, kVBufferOverhead, &zero, REG_DWORD, nullptr));
  engine.ReadSettings();
  EXPECT_EQ(engine.VBufferOverhead(), kDefaultVBufferOverhead);
  EXPECT_EQ(engine.ProgressDelay(), kDefaultVCaptureTimeDelay);
  // The test never stores this delay itself, so the 2 read back was put there by ReadSettings.
  DWORD written = 0;
  ASSERT_TRUE(RegRead(HKEY_LOCAL_MACHINE, kEngineSettingsKey, kVCaptureTimeDelay, &written, REG_DWORD, nullptr));
  EXPECT_EQ(written, 2u);
}

TEST(CaptureEngineBuffers, FrameBytesAndOverheadGiveTheBufferSizeAndTheCountIsClamped) {
  CCaptureEngine engine;
  ASSERT_EQ(engine.AllocVideoBuffers(0, 0), 0);  // 15 of 0x47000 x 150 %
  EXPECT_EQ(engine.VideoRing().Count(), kDefaultVBufferCount);
  // 0x47000 is 290816 bytes, and 150 % of that is 436224.
  EXPECT_EQ(engine.VideoRing().BufferSize(), 436224u);
  EXPECT_EQ(engine.VideoParams().dwMaxFrameBytes, kDefaultFrameBytes);
  // The second call replaces the first ring without a free in between. 1000 bytes with the
  // overhead come to only about 1500, so the minimum buffer size applies.
  ASSERT_EQ(engine.AllocVideoBuffers(kMaxVBufferCount + 1, 1000), 0);
  EXPECT_EQ(engine.VideoRing().Count(), kMaxVBufferCount);
  EXPECT_EQ(engine.VideoRing().BufferSize(), kMinVideoBufferBytes);
}

TEST(CaptureEngineOpen, WithoutABoardOpenFailsAndCloseReturnsAtOnce) {
  LumoTesting::RegistrySandbox registry;
  CCaptureEngine engine;
  CaptureCaps caps{};
  EXPECT_LT(engine.Open(&caps), 0);
  EXPECT_FALSE(engine.IsOpen());
  // No thread was started, so Close must not sit out a wait for threads to end.
  const DWORD before = GetTickCount();
  EXPECT_EQ(engine.Close(), 0);
  EXPECT_LT(GetTickCount() - before, 100u);
}

class CaptureEngineOnBoard : public ::testing::Test {
 protected:
  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
};

TEST_F(CaptureEngineOnBoard, OpenStartsTheThreadsAndFillsTheCapsAndCloseEndsThem) {
  ASSERT_TRUE(board_.Started());
  CCaptureEngine engine;
  CaptureCaps caps;
  // The pattern makes a field that Open left alone show up, where zeroed memory could hide it.
  std::memset(&caps, 0x55, sizeof(caps));
  ASSERT_EQ(engine.Open(&caps), 0);
  EXPECT_TRUE(engine.ThreadsRunning());
  EXPECT_EQ(caps.lVersion, kCapsVersion);
  EXPECT_STREQ(caps.szBoardName, "Tarn plus");
  EXPECT_EQ(caps.lCapability, 1);
  EXPECT_EQ(caps.lCapability2, 1);
  for (LONG v : {caps.lOverlayOpen, caps.lReserved1, caps.lReserved2, caps.lMaxDataRate, caps.lAudioOpen, caps.lVideoOpen})
    EXPECT_EQ(v, -1);
  EXPECT_EQ(engine.FrameRate(), 0);  // no rate before a video stream

  ASSERT_EQ(engine.OpenVideo(engine.VBufferCount()), 0);
  EXPECT_EQ(engine.FrameRate(), kRate25);
  EXPECT_GT(engine.MaxFrameBytes(), 0);
  EXPECT_EQ(engine.VideoRing().Count(), kDefaultVBufferCount);
  // The rate is in units of 1024 bytes a second, rounded up: frames of 1000 bytes would give 25000
  // bytes a second, and (25000 + 1023) / 1024 is 25.
  EXPECT_EQ(engine.GetVideoDataRate(), (25 * engine.MaxFrameBytes() + 1023) / 1024);
  ASSERT_EQ(engine.OpenAudio(0, 0), 0);
  EXPECT_EQ(engine.AudioRing().Count(), kDefaultAudioBufferCount);
  EXPECT_GT(engine.AudioRing().BufferSize(), 0u);

  // The streams are left open on purpose: Close alone has to free the rings and wait until the
  // three threads have ended.
  EXPECT_EQ(engine.Close(), 0);
  EXPECT_FALSE(engine.IsOpen());
  EXPECT_FALSE(engine.VideoRing().HasMemory());
  EXPECT_EQ(engine.m_lNotifyRun.load(), RUN_ENDED);
  EXPECT_EQ(engine.m_lWriterRun.load(), RUN_ENDED);
  EXPECT_EQ(engine.m_lFeederRun.load(), RUN_ENDED);
}

// Does nothing with the calls; that a callback is registered at all is what makes Close wait for
// the capture to drain.
long STDMETHODCALLTYPE Ignore(long, long, long) { return 0; }

TEST_F(CaptureEngineOnBoard, CloseEndsACaptureLeftRunningWithinItsBoundAndSaysSoWhenACallbackWaited) {
  ASSERT_TRUE(board_.Started());
  {
    CCaptureEngine engine;  // no callback: nothing would ever bring the run state back
    CaptureCaps caps{};
    ASSERT_EQ(engine.Open(&caps), 0);
    engine.m_lRunState = RUNSTATE_RUNNING;
    EXPECT_EQ(engine.Close(), 0);
  }
  CCaptureEngine engine;  // a callback, but a board that never hands its buffers back
  CaptureCaps caps{};
  ASSERT_EQ(engine.Open(&caps), 0);
  engine.SetCallback(Ignore, 7);
  // The state is set by hand, with no Start, so no buffers move and the drained state is never
  // reached. Close has to give up after its bound, report the failure and still tear the engine
  // down.
  engine.m_lRunState = RUNSTATE_RUNNING;
  const DWORD before = GetTickCount();
  EXPECT_EQ(engine.Close(), kEngineErrNotStopped);
  EXPECT_LT(GetTickCount() - before, kCloseDrainMs + 1000);
  EXPECT_FALSE(engine.IsOpen());
  // Both start with values other than the expected ones, so the checks prove that Close cleared
  // the registration.
  CaptureCallback cb = Ignore;
  long user = 1;
  engine.GetCallback(&cb, &user);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(user, 0);
}

TEST_F(CaptureEngineOnBoard, AnOverlayOpenedWhileAStatusIsPendingKeepsThatStatus) {
  ASSERT_TRUE(board_.Started());
  CCaptureEngine engine;
  CaptureCaps caps{};
  ASSERT_EQ(engine.Open(&caps), 0);
  // No callback is registered, so NotifyPass returns before ReportPendingStatus and the notify
  // thread cannot take the value before the test reads it.
  engine.m_lPendingStatus = 4;
  ASSERT_EQ(engine.OpenOverlay(0), 0);
  EXPECT_EQ(engine.PendingStatus(), 4);
  engine.CloseOverlay();
  // A negative value means that nothing is pending, so this time opening the overlay may put its
  // own status there.
  engine.m_lPendingStatus = -1;
  ASSERT_EQ(engine.OpenOverlay(0), 0);
  EXPECT_EQ(engine.PendingStatus(), engine.OverlayStatus());
  EXPECT_EQ(engine.Close(), 0);
}

}  // namespace
