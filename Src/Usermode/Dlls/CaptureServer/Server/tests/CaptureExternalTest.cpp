// A minute of capture with audio through the engine on a board the Plug and Play manager
// started, ended by the notify thread at its time limit, read by the RIFF walker and by
// outside programs: ffprobe, ffmpeg and mediainfo. Skips when a program is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "CaptureClient.h"
#include "CaptureEngine.h"
#include "KivClient.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace {

using WriterTest::HaveTool;
using WriterTest::KeyValues;
using WriterTest::Quote;
using WriterTest::RunTool;

constexpr LONG kSeconds = 60;
constexpr int kFrames = kSeconds * 25;

double Number(std::map<std::string, std::string>& kv, const std::string& key) {
  return kv.count(key) ? std::atof(kv[key].c_str()) : -1;
}

TEST(CaptureExternal, AMinuteWithAudioIsReadWholeByTheOutsideReaders) {
  for (const char* tool : {"ffprobe", "ffmpeg", "mediainfo"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  LumoTesting::ScratchDrive drive;
  CaptureTest::Client client;
  CCaptureEngine engine;
  CaptureCaps caps{};
  ASSERT_EQ(engine.Open(&caps), 0);
  ASSERT_EQ(engine.OpenVideo(engine.VBufferCount()), 0);
  ASSERT_EQ(engine.OpenAudio(0, 0), 0);
  engine.SetCallback(CaptureTest::Client::Callback, client.User());
  ASSERT_EQ(engine.OpenWriter(drive.Path("minute.avi").c_str()), 0);
  ASSERT_EQ(engine.Start(FEED_VIDEO | FEED_AUDIO, kSeconds), 0);
  ASSERT_TRUE(client.WaitFor(CAPCB_FINISHED, (kSeconds + 10) * 1000)) << client.Describe();
  EXPECT_TRUE(client.InOrder()) << client.Describe();
  EXPECT_GE(client.Count(CAPCB_PROGRESS), kSeconds * 3);  // one every 300 ms
  EXPECT_EQ(client.Last(CAPCB_FINISHED), kFrames);
  EXPECT_EQ(engine.DroppedFrames(), 0);
  const WAVEFORMATEX wfx = engine.m_wawp.wfx;
  EXPECT_EQ(engine.Close(), 0);

  const std::string host = drive.Host("minute.avi");
  const auto report = LumoTesting::WalkRiffFile(host);
  ASSERT_TRUE(report.ok) << report.Describe();
  EXPECT_EQ(static_cast<int>(report.Find("00dc").size()), kFrames);

  const auto probe = RunTool("ffprobe -v error -count_frames -show_streams -show_format -of flat " + Quote(host));
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.err, "");
  auto kv = KeyValues(probe.out);
  EXPECT_EQ(kv["streams.stream.0.codec_name"], "mjpeg");
  EXPECT_EQ(kv["streams.stream.0.nb_read_frames"], std::to_string(kFrames));
  EXPECT_EQ(kv["streams.stream.0.r_frame_rate"], "25/1");
  EXPECT_EQ(kv["streams.stream.1.codec_name"], "pcm_s16le");
  EXPECT_EQ(kv["streams.stream.1.sample_rate"], std::to_string(wfx.nSamplesPerSec));
  const double frame = 1.0 / 25;
  EXPECT_NEAR(Number(kv, "streams.stream.0.duration"), kSeconds, frame);
  // An OpenDML file's audio has no duration of its own for ffprobe: its length in sample frames.
  EXPECT_NEAR(Number(kv, "streams.stream.1.nb_frames") / wfx.nSamplesPerSec, kSeconds, frame);

  // Every frame decodes, without a word on stderr.
  const auto decode = RunTool("ffmpeg -nostdin -v error -xerror -i " + Quote(host) + " -map 0:v:0 -f framecrc -");
  EXPECT_EQ(decode.status, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
  int decoded = 0;
  std::istringstream lines(decode.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') ++decoded;
  EXPECT_EQ(decoded, kFrames);

  const auto info = RunTool("mediainfo --Output=JSON " + Quote(host));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\"FrameCount\": \"" + std::to_string(kFrames) + "\""), std::string::npos) << info.out;
  // The file, its video and its audio each last the minute.
  int minutes = 0;
  for (size_t at = 0; (at = info.out.find("\"Duration\": \"60.000\"", at)) != std::string::npos; ++at) ++minutes;
  EXPECT_EQ(minutes, 3) << info.out;
  EXPECT_EQ(info.out.find("runcated"), std::string::npos) << info.out;
}

}  // namespace
