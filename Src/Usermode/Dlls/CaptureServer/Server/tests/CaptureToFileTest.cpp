// Captures through the engine on a board the Plug and Play manager started, into AVI files
// checked by the RIFF walker, with the notify thread reporting to a recording client: the time
// limit, a stalled board, a full disk, a file at its size limit and a slow disk; and the writer's handling of skipped
// periods and long names.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "AviStreamWriter.h"
#include "CaptureClient.h"
#include "CaptureEngine.h"
#include "KivClient.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "User/FileApi.h"
#include "User/WinBase.h"

namespace {

using CaptureTest::Client;
using LumoTesting::Fourcc;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

constexpr DWORD kSlowDiskBytesPerMs = 300;

int Count(const LumoTesting::RiffReport& r, const char* ckid) { return static_cast<int>(r.Find(ckid).size()); }
int CountEmpty(const LumoTesting::RiffReport& r, const char* ckid) {
  const auto chunks = r.Find(ckid);
  return static_cast<int>(std::count_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.size == 0; }));
}

class CaptureToFile : public ::testing::Test {
 protected:
  void OpenAll() {
    ASSERT_TRUE(board_.Started());
    CaptureCaps caps{};
    ASSERT_EQ(engine_.Open(&caps), 0);
    ASSERT_EQ(engine_.OpenVideo(engine_.VBufferCount()), 0);
    ASSERT_EQ(engine_.OpenAudio(0, 0), 0);
    engine_.SetCallback(Client::Callback, client_.User());
  }
  KivTest::StartedBoard board_{BoardPreset::TarnPlus, LineSystem::Lines625};
  LumoTesting::ScratchDrive drive_;
  Client client_;
  CCaptureEngine engine_;
};

TEST_F(CaptureToFile, ATenSecondLimitEndsVideoOnTheFrameAndTheNotifyThreadStopsTheCapture) {
  OpenAll();
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("limit.avi").c_str()), 0);
  ASSERT_EQ(engine_.Start(FEED_VIDEO | FEED_AUDIO, 10), 0);
  ASSERT_TRUE(client_.WaitFor(CAPCB_FINISHED, 15000));
  EXPECT_FALSE(engine_.m_writer.IsOpen());  // stopped and closed without the client
  EXPECT_TRUE(client_.InOrder()) << client_.Describe();
  EXPECT_EQ(client_.Last(CAPCB_FINISHED), 250);
  EXPECT_EQ(client_.Count(CAPCB_ERROR), 0);
  EXPECT_EQ(engine_.m_lVideoChunks.load(), 250);
  EXPECT_EQ(engine_.DroppedFrames(), 0);
  const DWORD rate = engine_.m_wawp.wfx.nSamplesPerSec;
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("limit.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_EQ(Count(report, "00dc"), 250);
  DWORD audioBytes = 0;
  for (const auto& c : report.Find("01wb")) audioBytes += c.size;
  EXPECT_EQ(audioBytes, 10 * rate * engine_.m_wawp.wfx.nBlockAlign);
  EXPECT_EQ(engine_.Close(), 0);
}

// Without video the audio is what moves on: no stall while it comes, and its limit ends it.
TEST_F(CaptureToFile, ACaptureOfAudioAloneRunsToItsLimit) {
  ASSERT_TRUE(board_.Started());
  CaptureCaps caps{};
  ASSERT_EQ(engine_.Open(&caps), 0);
  ASSERT_EQ(engine_.OpenAudio(0, 0), 0);
  engine_.SetCallback(Client::Callback, client_.User());
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("sound.avi").c_str()), 0);
  ASSERT_EQ(engine_.Start(FEED_AUDIO, 4), 0);
  ASSERT_TRUE(client_.WaitFor(CAPCB_FINISHED, 8000)) << client_.Describe();
  EXPECT_TRUE(client_.InOrder()) << client_.Describe();
  EXPECT_EQ(client_.Count(CAPCB_DROPPEDFRAMES), 0) << client_.Describe();
  EXPECT_EQ(client_.Last(CAPCB_FINISHED), engine_.m_lAudioChunks.load());
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("sound.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  DWORD audioBytes = 0;
  for (const auto& c : report.Find("00wb")) audioBytes += c.size;
  EXPECT_EQ(audioBytes, 4 * engine_.m_wawp.wfx.nAvgBytesPerSec);
  EXPECT_EQ(engine_.Close(), 0);
}

TEST_F(CaptureToFile, ABoardThatStallsMidCaptureIsStoppedByTheNotifyThread) {
  OpenAll();
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("stall.avi").c_str()), 0);
  ASSERT_EQ(engine_.Start(FEED_VIDEO | FEED_AUDIO, NO_LIMIT), 0);
  ASSERT_TRUE(client_.WaitFor(CAPCB_PROGRESS, 2000));
  Sleep(1000);
  board_.Board().Fields().SetSignal(false);
  const DWORD stalled = GetTickCount();
  ASSERT_TRUE(client_.WaitFor(CAPCB_FINISHED, 6000));
  EXPECT_GE(GetTickCount() - stalled, static_cast<DWORD>(kStallWatchdogMs));
  EXPECT_TRUE(client_.InOrder()) << client_.Describe();
  EXPECT_EQ(client_.Last(CAPCB_DROPPEDFRAMES), 2 * 25);  // two seconds of frames at 25 Hz
  EXPECT_EQ(engine_.DroppedFrames(), 50);
  EXPECT_FALSE(engine_.m_writer.IsOpen());
  const LONG frames = engine_.m_lVideoChunks.load();
  EXPECT_GT(frames, 25);
  EXPECT_EQ(client_.Last(CAPCB_FINISHED), frames);
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("stall.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_EQ(Count(report, "00dc"), frames);
  EXPECT_EQ(engine_.Close(), 0);
}

TEST_F(CaptureToFile, AFullDiskIsReportedAndTheFileStaysValidUpToItsLastFrame) {
  OpenAll();
  // Armed before the file is made: its first room is claimed then.
  UserFiles::DiskFullAfter(3u << 20);
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("full.avi").c_str()), 0);
  ASSERT_EQ(engine_.Start(FEED_VIDEO | FEED_AUDIO, NO_LIMIT), 0);
  ASSERT_TRUE(client_.WaitFor(CAPCB_ERROR, 60000)) << client_.Describe();
  EXPECT_EQ(client_.Last(CAPCB_ERROR), CAPCB_ERR_WRITE);
  ASSERT_TRUE(client_.WaitFor(CAPCB_FINISHED, 6000)) << client_.Describe();
  EXPECT_TRUE(client_.InOrder()) << client_.Describe();
  const LONG frames = engine_.m_lVideoChunks.load();
  EXPECT_GT(frames, 0);
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("full.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_EQ(Count(report, "00dc"), frames);
  EXPECT_EQ(engine_.Close(), 0);
}

TEST_F(CaptureToFile, AFileFinishedAtItsSizeLimitEndsTheCaptureWithoutErrorsOrAStall) {
  OpenAll();
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("size.avi").c_str()), 0);
  auto* avi = dynamic_cast<CAviStreamWriter*>(engine_.m_writer.GetWriter());
  ASSERT_NE(avi, nullptr);
  avi->Set4GBLimits(1u << 20, 3u << 19);  // the AVI 1.0 limits, brought down to 1 and 1.5 MiB
  ASSERT_EQ(engine_.Start(FEED_VIDEO | FEED_AUDIO, NO_LIMIT), 0);
  ASSERT_TRUE(client_.WaitFor(CAPCB_FINISHED, 10000)) << client_.Describe();
  EXPECT_TRUE(client_.InOrder()) << client_.Describe();
  EXPECT_EQ(client_.Count(CAPCB_ERROR), 0) << client_.Describe();
  EXPECT_EQ(client_.Count(CAPCB_DROPPEDFRAMES), 0) << client_.Describe();
  const LONG frames = engine_.m_lVideoChunks.load();
  EXPECT_EQ(client_.Last(CAPCB_FINISHED), frames);
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("size.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_GT(report.fileSize, 1u << 20);
  EXPECT_EQ(Count(report, "00dc"), frames);
  EXPECT_EQ(engine_.Close(), 0);
}

// Writes that take long let the ring run full: the board's frames find no buffer, the next
// one comes late, and its skipped periods are filled with empty frames and counted.
TEST_F(CaptureToFile, ASlowDiskShowsFramesDroppedFilledAndCounted) {
  OpenAll();
  // A disk that takes about 300 KB a second: less than the capture's data rate.
  UserFiles::SetIoSpy([](const UserFiles::IoRecord& io) {
    if (io.kind == UserFiles::IoRecord::Write) Sleep(io.transferred / kSlowDiskBytesPerMs);
  });
  ASSERT_EQ(engine_.OpenWriter(drive_.Path("slow.avi").c_str()), 0);
  ASSERT_EQ(engine_.Start(FEED_VIDEO | FEED_AUDIO, 10), 0);
  ASSERT_TRUE(client_.WaitFor(CAPCB_FINISHED, 30000)) << client_.Describe();
  UserFiles::SetIoSpy({});
  const LONG dropped = engine_.DroppedFrames();
  EXPECT_GT(dropped, 0);
  EXPECT_GT(client_.First(CAPCB_DROPPEDFRAMES), 0);  // the capture's first drops, reported once
  EXPECT_LE(client_.First(CAPCB_DROPPEDFRAMES), dropped);
  const auto report = LumoTesting::WalkRiffFile(drive_.Host("slow.avi"));
  ASSERT_TRUE(report.ok) << report.Describe();
  // Every period up to the limit holds a frame, a real one or a fill.
  EXPECT_EQ(Count(report, "00dc"), 250);
  // Drops are counted as the frames come back, ahead of the writer: those of the last late
  // frames, which the writer meets after the limit, count without a fill.
  const int fills = CountEmpty(report, "00dc");
  EXPECT_GT(fills, 0);
  EXPECT_LE(fills, dropped);
  EXPECT_GE(fills, dropped - 10) << client_.Describe();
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
