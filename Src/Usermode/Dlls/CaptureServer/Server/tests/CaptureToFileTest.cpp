// Captures through the engine on a board the Plug and Play manager started, into AVI files
// checked by the RIFF walker; and the writer's handling of skipped periods and long names.
#include <gtest/gtest.h>

#include <vector>

#include "CaptureEngine.h"
#include "KivClient.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "User/WinBase.h"

namespace {

using LumoTesting::Fourcc;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

int Count(const LumoTesting::RiffReport& r, const char* ckid) { return static_cast<int>(r.Find(ckid).size()); }

class CaptureToFile : public ::testing::Test {
 protected:
  void OpenAll() {
    ASSERT_TRUE(board_.Started());
    CaptureCaps caps{};
    ASSERT_EQ(engine_.Open(&caps), 0);
    ASSERT_EQ(engine_.OpenVideo(engine_.VBufferCount()), 0);
    ASSERT_EQ(engine_.OpenAudio(0, 0), 0);
  }
  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
  LumoTesting::ScratchDrive drive_;
  CCaptureEngine engine_;
};

TEST_F(CaptureToFile, ATenSecondLimitEndsVideoOnTheFrameAndTheAudioOnItsSample) {
  OpenAll();
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("limit.avi").c_str()), 0);
  ASSERT_EQ(engine_.Start(FEED_VIDEO | FEED_AUDIO, 10), 0);
  Sleep(11000);
  EXPECT_EQ(engine_.m_dwVideoId.load(), 0u);  // both streams ended at the limit
  EXPECT_EQ(engine_.m_dwAudioId.load(), 0u);
  ASSERT_EQ(engine_.Stop(), 0);
  ASSERT_EQ(engine_.CloseWriter(), 0);
  EXPECT_EQ(engine_.m_lVideoChunks.load(), 250);
  const DWORD rate = engine_.m_wawp.wfx.nSamplesPerSec;
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("limit.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_EQ(Count(report, "00dc"), 250);
  DWORD audioBytes = 0;
  for (const auto& c : report.Find("01wb")) audioBytes += c.size;
  EXPECT_EQ(audioBytes, 10 * rate * engine_.m_wawp.wfx.nBlockAlign);
  EXPECT_EQ(engine_.Close(), 0);
}

TEST_F(CaptureToFile, ANameWithoutRoomForItsTerminatorIsRefused) {
  OpenAll();
  std::string name = drive_.Path("") + std::string(kMaxFileName, 'a') + ".avi";
  EXPECT_LT(engine_.OpenWriter(name.c_str()), 0);
  EXPECT_EQ(engine_.m_dwVideoId.load(), 0u);
  EXPECT_EQ(engine_.Close(), 0);
}

// Skipped periods: up to ten are filled with empty key frames, more are not filled at all.
TEST_F(CaptureToFile, SkippedPeriodsAreFilledWithEmptyFramesUpToTen) {
  OpenAll();
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("skip.avi").c_str()), 0);
  std::vector<BYTE> frame(100, 0xAB);
  BUFFERHDR hdr{};
  hdr.cbSize = sizeof(hdr);
  hdr.pData = frame.data();
  hdr.dwLength = 100;
  hdr.dwOffset = 2;
  EXPECT_EQ(engine_.WriteSkippedFrames(&hdr, engine_.m_dwVideoId.load()), 2);
  EXPECT_EQ(hdr.dwOffset, 0u);
  hdr.dwOffset = 11;
  EXPECT_EQ(engine_.WriteSkippedFrames(&hdr, engine_.m_dwVideoId.load()), 0);
  EXPECT_EQ(hdr.dwOffset, 0u);
  engine_.CloseWriter();
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("skip.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  const auto chunks = report.Find("00dc");
  ASSERT_EQ(chunks.size(), 2u);
  for (const auto& c : chunks) EXPECT_EQ(c.size, 0u);
  EXPECT_EQ(engine_.Close(), 0);
}

}  // namespace
