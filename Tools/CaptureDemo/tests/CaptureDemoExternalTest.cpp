// The example program as a user runs it (in --fast mode), its files read by ffprobe and
// decoded by ffmpeg: ten seconds of every board with audio, in PAL and NTSC.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>

#include "Board/TestPattern.h"
#include "DemoOptions.h"
#include "OutsideTool.h"
#include "Testing/ScratchDrive.h"

namespace {

using CaptureDemo::FindProgram;
using CaptureDemo::RunProgram;

constexpr int kLimitSeconds = 240;

// "key=value" lines of one ffprobe section into a map.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::map<std::string, std::string> Probe(const std::string& ffprobe, const std::string& file, const char* stream,
                                         bool countFrames) {
  std::vector<std::string> argv = {ffprobe, "-v", "error", "-select_streams", stream, "-show_streams"};
  if (countFrames) argv.push_back("-count_frames");
  argv.push_back(file);
  const auto run = RunProgram(argv, kLimitSeconds);
  EXPECT_EQ(run.Status, 0) << file;
  return Fields(run.Out);
}

struct Case {
  const char* Board;
  const char* Standard;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Board << " " << c.Standard; }

class DemoProgram : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ffprobe_ = FindProgram("ffprobe");
    ffmpeg_ = FindProgram("ffmpeg");
    if (ffprobe_.empty() || ffmpeg_.empty()) GTEST_SKIP() << "ffprobe and ffmpeg are not installed";
  }
  std::string ffprobe_, ffmpeg_;
  LumoTesting::ScratchDrive drive_;
};

TEST_P(DemoProgram, TenSecondsReadAsMjpegOfTheStandardWithPcmOfTheSameDuration) {
  const Case c = GetParam();
  const bool pal = std::string(c.Standard) == "pal";
  const std::string file = drive_.Host("cap.avi");
  const auto demo = RunProgram({CAPTURE_DEMO_PROGRAM, "--fast", "--board", c.Board, "--standard", c.Standard, file},
                               kLimitSeconds, true);
  ASSERT_EQ(demo.Status, 0) << demo.Out;
  EXPECT_NE(demo.Out.find("times real time"), std::string::npos) << demo.Out;

  auto video = Probe(ffprobe_, file, "v", true);
  EXPECT_EQ(video["codec_name"], "mjpeg");
  EXPECT_EQ(video["width"], pal ? "768" : "640");
  EXPECT_EQ(video["height"], pal ? "576" : "480");
  EXPECT_EQ(video["r_frame_rate"], pal ? "25/1" : "2997/100");
  EXPECT_EQ(video["nb_read_frames"], pal ? "250" : "300");

  auto audio = Probe(ffprobe_, file, "a", false);
  EXPECT_EQ(audio["codec_name"], "pcm_s16le");
  EXPECT_EQ(audio["sample_rate"], "44100");
  EXPECT_EQ(audio["channels"], "2");
  // The audio as ffmpeg decodes it: ten seconds of 16-bit stereo samples.
  const auto samples = RunProgram({ffmpeg_, "-v", "error", "-i", file, "-map", "0:a", "-f", "s16le", "-"}, kLimitSeconds);
  EXPECT_EQ(samples.Status, 0);
  EXPECT_EQ(samples.Out.size(), 441000u * 4);

  // Every frame decodes without a complaint.
  const auto decode = RunProgram({ffmpeg_, "-v", "error", "-i", file, "-f", "null", "-"}, kLimitSeconds, true);
  EXPECT_EQ(decode.Status, 0);
  EXPECT_EQ(decode.Out, "");

  // Frames as ffmpeg decodes them show the board's test picture with its field number: frame
  // 100 was coded 200 fields after frame 0.
  const int width = pal ? 768 : 640, height = pal ? 576 : 480;
  auto numberIn = [&](int frame) -> std::optional<uint32_t> {
    const auto grey = RunProgram({ffmpeg_, "-v", "error", "-i", file, "-vf", "select=eq(n\\," + std::to_string(frame) + ")",
                                  "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                                 kLimitSeconds);
    if (grey.Out.size() != static_cast<size_t>(width) * height) return std::nullopt;
    return SimBoard::TestPattern::NumberIn(SimBoard::CodecPicture::FromSamples(
        reinterpret_cast<const uint8_t*>(grey.Out.data()), width, height, 1));
  };
  const auto first = numberIn(0), later = numberIn(100);
  ASSERT_TRUE(first && later);
  EXPECT_EQ(*later - *first, 200u);

  // The picture beside the file is a PNG of the frame size that ffmpeg reads.
  auto png = Probe(ffprobe_, drive_.Host("cap.png"), "v", false);
  EXPECT_EQ(png["codec_name"], "png");
  EXPECT_EQ(png["width"], pal ? "768" : "640");
  EXPECT_EQ(png["height"], pal ? "576" : "480");
}

std::vector<Case> AudioBoards() {
  std::vector<Case> cases;
  for (const auto& b : CaptureDemo::BoardNames())
    if (CaptureDemo::HasAudio(b.Preset))
      for (const char* standard : {"pal", "ntsc"}) cases.push_back({b.Name, standard});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AudioBoards, DemoProgram, ::testing::ValuesIn(AudioBoards()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = std::string(info.param.Board) + "_" + info.param.Standard;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
