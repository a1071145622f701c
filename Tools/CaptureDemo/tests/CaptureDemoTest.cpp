// The example end to end in-process, on simulated time: a board started by the Plug and Play
// manager, found through SetupAPI, captured into a file that the RIFF walker checks, the PNG
// beside it, and the failures a user meets (an existing file, a full disk).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "BoardClient.h"
#include "CaptureDemo.h"
#include "CaptureParams.h"
#include "EmulatedMachine.h"
#include "Kernel/MachineClock.h"
#include "Testing/RiffWalker.h"
#include "Testing/ScratchDrive.h"
#include "User/FileApi.h"

namespace {

using namespace CaptureDemo;
using LumoTesting::RiffReport;

// Fixture for whole runs of the demo inside the test process. A test adjusts options_, calls
// Run(), then checks three things: the returned DemoResult, the text caught in out_ and err_, and
// the file on the scratch drive as Walk() reads it back.
class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Machine is reached through static calls, so its state outlives a test; each one starts from
    // a reset machine.
    Machine::ResetForTest();
    // The demo is given the drive's Path() name, while the tests open the same file through
    // Host(). The PNG path and the ffplay hint come back in Host() form.
    options_.Output = drive_.Path("cap.avi");
    options_.Fast = true;
    options_.Seconds = 2;
  }
  DemoResult Run() {
    // Emptied first so that a test which runs twice sees only the last run's messages.
    out_.str("");
    err_.str("");
    return RunDemo(options_, Console{out_, err_, false});
  }
  RiffReport Walk() const { return LumoTesting::WalkRiffFile(drive_.Host("cap.avi")); }
  // Width and height from a PNG's header; 0 x 0 when the file is no PNG.
  static std::pair<int, int> PngSize(const std::string& hostPath) {
    std::ifstream file(hostPath, std::ios::binary);
    unsigned char head[24] = {};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    // A missing or short file leaves zeros in head, so it fails this comparison too and gives 0 x
    // 0.
    if (std::string(reinterpret_cast<char*>(head), 8) != "\x89PNG\r\n\x1A\n") return {0, 0};
    // PNG stores numbers with the high byte first: 00 00 03 00 at offset 16 is 3 << 8 = 768, the
    // width. The height follows at 20.
    auto be32 = [&head](int at) { return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3]; };
    return {be32(16), be32(20)};
  }
  // Adds up the chunks of one id, since a stream's data may be spread over many of them.
  static uint64_t Bytes(const RiffReport& r, const char* ckid) {
    uint64_t total = 0;
    for (const auto& c : r.Find(ckid)) total += c.size;
    return total;
  }

  LumoTesting::ScratchDrive drive_;
  DemoOptions options_;
  std::ostringstream out_, err_;
};

TEST_F(Demo, CapturesTheDurationWithAudioIntoAFileAndLeavesAPictureBesideIt) {
  const DemoResult r = Run();
  ASSERT_EQ(r.Exit, kExitOk) << err_.str();
  // Two seconds of PAL at 25 frames a second make 50 frames, and at 44100 Hz they make 88200 audio
  // sample frames.
  EXPECT_EQ(r.Stats.Frames, 50u);
  EXPECT_EQ(r.Stats.Dropped, 0u);
  EXPECT_EQ(r.Stats.AudioSampleFrames, 88200u);
  const RiffReport riff = Walk();
  ASSERT_TRUE(riff.ok) << riff.Describe();
  EXPECT_EQ(riff.Find("00dc").size(), 50u);
  // A sample frame is two 16-bit channels, 4 bytes, so the audio chunks must hold 352800 bytes in
  // total.
  EXPECT_EQ(Bytes(riff, "01wb"), 88200u * 4);
  EXPECT_GT(riff.superIndexEntries, 0);  // OpenDML by default

  ASSERT_EQ(r.PngPath, drive_.Host("cap.png"));
  EXPECT_EQ(PngSize(r.PngPath), std::make_pair(768, 576));

  // A progress line a second, then the summary with how to play the file.
  const std::string text = out_.str();
  EXPECT_NE(text.find("1 s   "), std::string::npos) << text;
  EXPECT_NE(text.find("50 frames, 0 dropped"), std::string::npos) << text;
  EXPECT_NE(text.find("times real time"), std::string::npos) << text;
  EXPECT_NE(text.find("ffplay " + drive_.Host("cap.avi")), std::string::npos) << text;
}

// One row of the mode test: three settings, then the frame count and picture height expected after
// the fixture's two seconds.
struct ModeCase {
  Standard VideoStandard;
  FieldMode Fields;
  AviKind Kind;
  uint32_t Frames;
  int PictureHeight;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter in its output.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << (c.VideoStandard == Standard::Pal ? "PAL" : "NTSC") << " field mode " << static_cast<int>(c.Fields)
      << (c.Kind == AviKind::OpenDml ? " OpenDML" : " AVI 1.0");
}

class DemoModes : public Demo, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DemoModes, EveryFieldModeGivesOneSampleAFrameOfTheStandard) {
  const ModeCase c = GetParam();
  options_.VideoStandard = c.VideoStandard;
  options_.Fields = c.Fields;
  options_.Kind = c.Kind;
  const DemoResult r = Run();
  ASSERT_EQ(r.Exit, kExitOk) << err_.str();
  EXPECT_EQ(r.Stats.Frames, c.Frames);
  EXPECT_EQ(r.Stats.Dropped, 0u);
  const RiffReport riff = Walk();
  ASSERT_TRUE(riff.ok) << riff.Describe();
  EXPECT_EQ(riff.Find("00dc").size(), c.Frames);
  // The super index must be there for OpenDML and absent for AVI 1.0, so both directions are
  // checked.
  EXPECT_EQ(riff.superIndexEntries > 0, c.Kind == AviKind::OpenDml);
  EXPECT_EQ(PngSize(r.PngPath), std::make_pair(c.VideoStandard == Standard::Pal ? 768 : 640, c.PictureHeight));
}

// NTSC gives 59.94 frames in two seconds and the expected count is 60. With one field the height
// halves to 240 but the count stays 60: one sample a frame, not one a field.
INSTANTIATE_TEST_SUITE_P(
    Modes, DemoModes,
    ::testing::Values(ModeCase{Standard::Pal, FieldMode::TwoFields, AviKind::OpenDml, 50, 576},
                      ModeCase{Standard::Ntsc, FieldMode::Frames, AviKind::Avi10, 60, 480},
                      ModeCase{Standard::Ntsc, FieldMode::OneField, AviKind::OpenDml, 60, 240}));

TEST_F(Demo, ABoardWithoutAudioGivesAVideoOnlyFile) {
  options_.Board = SimBoard::BoardPreset::VelaPlusRimble;
  const DemoResult r = Run();
  ASSERT_EQ(r.Exit, kExitOk) << err_.str();
  EXPECT_EQ(r.Stats.Frames, 60u);  // the board's own standard: NTSC
  const RiffReport riff = Walk();
  ASSERT_TRUE(riff.ok) << riff.Describe();
  EXPECT_TRUE(riff.Find("01wb").empty());
}

TEST_F(Demo, AnExistingFileIsKeptUnlessForced) {
  { std::ofstream(drive_.Host("cap.avi")) << "keep me"; }
  EXPECT_EQ(Run().Exit, kExitFailed);
  EXPECT_NE(err_.str().find("--force"), std::string::npos) << err_.str();
  // The first newline must also be the last character. Empty text would pass, as both sides become
  // npos, so the --force check above is needed as well.
  EXPECT_EQ(err_.str().find('\n'), err_.str().size() - 1);  // one line
  std::stringstream kept;
  kept << std::ifstream(drive_.Host("cap.avi")).rdbuf();
  EXPECT_EQ(kept.str(), "keep me");

  options_.Force = true;
  ASSERT_EQ(Run().Exit, kExitOk) << err_.str();
  // The old text is no RIFF file, so a successful walk shows that it was replaced.
  EXPECT_TRUE(Walk().ok);
}

TEST_F(Demo, AFullDiskEndsTheCaptureWithTheErrorAndAFileValidToItsLastFrame) {
  options_.Seconds = 10;
  UserFiles::DiskFullAfter(2 * 1024 * 1024);
  const DemoResult r = Run();
  EXPECT_EQ(r.Exit, kExitFailed);
  EXPECT_NE(err_.str().find("disk"), std::string::npos) << err_.str();
  // The fault is set by a static call, so it is cleared before the ASSERT below can leave the test
  // early.
  UserFiles::ResetFaults();
  const RiffReport riff = Walk();
  ASSERT_TRUE(riff.ok) << riff.Describe() << err_.str() << out_.str();
  const size_t frames = riff.Find("00dc").size();
  EXPECT_GT(frames, 10u);
  // Ten seconds of PAL would be 250 frames; fewer shows that the disk filled during the capture.
  EXPECT_LT(frames, 250u);
  EXPECT_EQ(frames, r.Stats.Frames);
}

// A board whose input loses its signal in the middle of a capture: the loop gives up after its
// time-out with the reason, knows the board silent, and the file holds what came before.
TEST_F(Demo, ALostSignalEndsTheCaptureAfterItsTimeOut) {
  // Built step by step instead of through Run(), because the test needs the machine in hand to cut
  // the signal. It is declared first and so destroyed last, after the client, file and loop.
  EmulatedMachine machine(options_.Board, Standard::Pal, true);
  std::string error;
  ASSERT_TRUE(machine.PlugBoard(&error)) << error;
  BoardClient board;
  ASSERT_TRUE(board.Open(&error) && board.MapBuffers(false, &error)) << error;
  LumoParamsBlock params = CaptureBlock(Standard::Pal, FieldMode::Frames, 75);
  ASSERT_TRUE(board.InitCapture(&params, false, &error)) << error;
  CaptureFile file;
  ASSERT_TRUE(file.Open(options_.Output, AviKind::OpenDml, SampleFormat(Standard::Pal, FieldMode::Frames), nullptr,
                        &error))
      << error;
  ASSERT_TRUE(board.StartStream(&error)) << error;
  CaptureTarget target;
  // Ten seconds' worth, so the target can't be reached before the signal goes at about one second.
  target.Frames = 250;
  CaptureLoop loop(board, file, target);
  const auto cut = [&machine](const CaptureStats& s) {
    if (s.Seconds >= 1) machine.Board().Fields().SetSignal(false);
  };
  const Machine::Time start = Machine::Peek();
  EXPECT_FALSE(loop.Run(cut, &error));
  EXPECT_NE(error.find("no complete field"), std::string::npos) << error;
  const double seconds = static_cast<double>(Machine::Peek() - start) / Machine::kSecond;
  EXPECT_GT(seconds, 1 + CaptureLoop::kNoFieldTimeoutMs / 1000.0);
  // The cut comes at the first callback that reports a second or more, so the end may fall up to a
  // second later than the time-out alone would give.
  EXPECT_LT(seconds, 2 + CaptureLoop::kNoFieldTimeoutMs / 1000.0);
  EXPECT_GT(loop.Stats().Frames, 20u);
  EXPECT_TRUE(loop.BoardSilent());  // so no stop is sent: it would wait for an interrupt
  // Closed even though Run() failed; the walk then expects a whole file with as many frames as the
  // loop counted.
  EXPECT_TRUE(file.Close(&error)) << error;
  const RiffReport riff = Walk();
  ASSERT_TRUE(riff.ok) << riff.Describe();
  EXPECT_EQ(riff.Find("00dc").size(), loop.Stats().Frames);
}

}  // namespace
