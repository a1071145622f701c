// The transport commands as an MCI client meets them: captures written by our writers (frame n
// shows the picture of MakeJpegFrame(n)) played through RavoAx.dll to a started board, to the
// draw codec and wave-out, and to the DV device, in simulated machine time; what each output got,
// and when, shows which frames were played.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "ChannelFixture.h"
#include "DvOutput.h"
#include "Kernel/MachineClock.h"
#include "KivClient.h"
#include "MciAviInstance.h"
#include "Mm/Mci.h"
#include "Mm/WaveOut.h"
#include "User/WinBase.h"
#include "User/WinUser.h"
#include "Vfw/FrameStore.h"

namespace {

using ChannelTest::kFrame;
using WeftixTest::Bytes;

constexpr REFERENCE_TIME kFieldPeriod = 200000;  // 20 ms, 625 lines

class TransportTest : public ChannelTest::PlayTest {
 protected:
  void SetUp() override {
    PlayTest::SetUp();
    StartMachine();
    MmMci::RegisterSystemDrivers();
    MmMci::RegisterDeviceType("ravoavi", "RavoAx.dll");
  }
  void TearDown() override {
    mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    PlayTest::TearDown();
  }
  // What the machine has besides the codec and wave-out, set up before the MCI layer's entries.
  virtual void StartMachine() {}

  std::string Send(const std::string& command, HWND callback = nullptr) {
    char answer[128] = {};
    const MCIERROR error = mciSendStringA(command.c_str(), answer, sizeof(answer), callback);
    return error ? "error " + std::to_string(error) : answer;
  }
  // Opens one of our files as "movie"; its device id, 0 on failure.
  MCIDEVICEID Open(const std::string& file) {
    const std::string path = drive.Path(file);
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = "ravoavi";
    open.lpstrElementName = path.c_str();
    open.lpstrAlias = "movie";
    const MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS,
                                           reinterpret_cast<DWORD_PTR>(&open));
    EXPECT_EQ(0u, error) << file;
    return error ? 0 : open.wDeviceID;
  }
  // Lets machine time pass until the movie stands still, at most `ms`, collecting what the draw
  // codec draws meanwhile.
  bool WaitStopped(DWORD ms = 60000) {
    for (DWORD waited = 0; Send("status movie mode") != "stopped"; waited += 10) {
      if (waited >= ms) return false;
      Sleep(10);
      Collect();
    }
    Collect();
    return true;
  }
  // Lets machine time pass until the draw codec has drawn `count` frames, at most `ms`.
  bool WaitDrawn(size_t count, DWORD ms = 60000) {
    for (DWORD waited = 0; drawn.size() < count; waited += 10) {
      if (waited >= ms) return false;
      Sleep(10);
      Collect();
    }
    return true;
  }
  // What the draw codec drew since the last look, each picture named by its frame.
  void Collect() {
    const size_t count = Machine::Vfw::DrawnFrameCount();
    if (count == collected_) return;
    std::vector<Machine::Vfw::DrawnFrame> frames = Machine::Vfw::DrawnFrames();
    ASSERT_LE(count - collected_, frames.size()) << "looked too seldom: pictures were lost";
    for (size_t i = frames.size() - (count - collected_); i < frames.size(); ++i) {
      const ChannelTest::ShownFrame shown{frames[i].Time, 0, std::move(frames[i].Rgb)};
      drawn.push_back({FrameShown(shown, frames_), frames[i].Time, frames[i].Shown});
    }
    collected_ = count;
  }
  // Sends a positioning command and forgets what was drawn up to now, its still frame too.
  void SeekAndForget(const std::string& command) {
    ASSERT_EQ("", Send(command));
    Collect();
    drawn.clear();
  }
  std::vector<int> DrawnFrames() const {
    std::vector<int> numbers;
    for (const Drawn& d : drawn) numbers.push_back(d.frame);
    return numbers;
  }
  // Our capture of `frames` frames stored as `name` with bytes changed: each patch writes its
  // bytes `offset` bytes into the first chunk of its FOURCC.
  struct Patch {
    const char* fourcc;
    size_t offset;
    const char* bytes;  // four
  };
  void WritePatched(const std::string& name, int frames, std::initializer_list<Patch> patches) {
    Write("plain.avi", frames);
    Bytes file = Load("plain.avi");
    for (const Patch& patch : patches) {
      const size_t at = WeftixTest::Find(file, patch.fourcc);
      ASSERT_NE(std::string::npos, at) << patch.fourcc;
      std::copy_n(patch.bytes, 4, file.begin() + at + patch.offset);
    }
    Store(name, file);
  }
  // A capture of `frames` frames as "movie".
  void OpenCapture(int frames) {
    frames_ = frames;
    Write("a.avi", frames);
    ASSERT_NE(0u, Open("a.avi"));
  }
  // What the one wave-out device of the machine played.
  static std::vector<BYTE> WavePlayed() {
    const std::vector<HWAVEOUT> open = MmWaveOut::OpenHandles();
    return open.size() == 1 ? MmWaveOut::PlayedData(open[0]) : std::vector<BYTE>{};
  }
  static std::vector<BYTE> Tone(int frames) {
    return WriterTest::MakeTone(static_cast<DWORD>(frames) * WriterTest::ToneFramesPerVideoFrame(40000));
  }
  // The sound played is the start of the capture's tone, and most of it: what an output still
  // held at the end of a play is cut.
  static ::testing::AssertionResult MostOfTheTone(const std::vector<BYTE>& played, int frames) {
    const std::vector<BYTE> tone = Tone(frames);
    if (played.size() <= tone.size() / 2 || played.size() > tone.size())
      return ::testing::AssertionFailure() << played.size() << " bytes played of " << tone.size();
    if (!std::equal(played.begin(), played.end(), tone.begin())) return ::testing::AssertionFailure() << "other sound";
    return ::testing::AssertionSuccess();
  }
  static std::vector<int> Counting(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; from <= to ? n <= to : n >= to; n += from <= to ? 1 : -1) numbers.push_back(n);
    return numbers;
  }

  struct Drawn {
    int frame;          // whose picture
    LONG time;          // the codec time it was given
    Machine::Time at;   // when it appeared
  };
  std::vector<Drawn> drawn;

 private:
  size_t collected_ = 0;
  int frames_ = 0;
};

// The pictures at the board's video output, runs of one picture collapsed, with the field each
// appeared in first.
struct BoardPicture {
  std::vector<uint8_t> samples;
  uint64_t field;
};

std::vector<BoardPicture> BoardPictures(KivTest::StartedBoard& board) {
  std::vector<BoardPicture> shown;
  for (const auto& field : board.Board().Output().Fields())
    if (field.Picture && (shown.empty() || shown.back().samples != field.Picture->Samples))
      shown.push_back({field.Picture->Samples, field.Field});
  return shown;
}

class BoardTransportTest : public TransportTest {
 protected:
  void StartMachine() override {
    board = std::make_unique<KivTest::StartedBoard>(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
    ASSERT_TRUE(board->Started());
  }
  void TearDown() override {
    TransportTest::TearDown();
    board.reset();
  }
  // A capture of `frames` frames opened as "movie", with the picture each frame decodes to.
  void OpenBoardCapture(int frames) {
    OpenCapture(frames);
    for (int n = 0; n < frames; ++n) {
      const std::vector<uint8_t> jpeg = WriterTest::MakeJpegFrame(n);
      pictures_.push_back(SimBoard::JpegCoder::Decode(jpeg.data(), jpeg.size())->Samples);
    }
  }
  // Whose picture the board showed, -1 for none of the capture's.
  int FrameOf(const BoardPicture& picture) const {
    const auto found = std::find(pictures_.begin(), pictures_.end(), picture.samples);
    return found == pictures_.end() ? -1 : static_cast<int>(found - pictures_.begin());
  }
  std::vector<int> ShownFrames() const {
    std::vector<int> frames;
    for (const BoardPicture& picture : BoardPictures(*board)) frames.push_back(FrameOf(picture));
    return frames;
  }
  std::unique_ptr<KivTest::StartedBoard> board;

 private:
  std::vector<std::vector<uint8_t>> pictures_;
};

TEST_F(BoardTransportTest, APlayShowsEveryFrameInOrderOnTimeAndPlaysTheSoundAtTheCodec) {
  constexpr int kFrames = 30;
  Write("a.avi", kFrames);
  ASSERT_NE(0u, Open("a.avi"));
  board->Board().Output().Clear();
  const size_t playedBefore = board->Board().Audio()->Played().size();

  EXPECT_EQ("", Send("play movie wait"));
  EXPECT_EQ("stopped", Send("status movie mode"));
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));

  const std::vector<BoardPicture> shown = BoardPictures(*board);
  ASSERT_EQ(static_cast<size_t>(kFrames), shown.size());
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> jpeg = WriterTest::MakeJpegFrame(n);
    EXPECT_EQ(SimBoard::JpegCoder::Decode(jpeg.data(), jpeg.size())->Samples, shown[n].samples) << n;
    // A frame lasts two fields.
    if (n > 0) {
      EXPECT_EQ(shown[n - 1].field + kFrame / kFieldPeriod, shown[n].field) << n;
    }
  }

  // The codec plays high byte first.
  const std::vector<uint8_t> played = board->Board().Audio()->Played();
  const std::vector<uint8_t> tone = WriterTest::MakeTone(kFrames * WriterTest::ToneFramesPerVideoFrame(40000));
  const size_t count = played.size() - playedBefore;
  ASSERT_GT(count, tone.size() / 2) << "the sound of the play reached the codec";
  ASSERT_LE(count, tone.size());
  for (size_t i = 0; i + 1 < count; i += 2) {
    ASSERT_EQ(played[playedBefore + i], tone[i + 1]) << i;
    ASSERT_EQ(played[playedBefore + i + 1], tone[i]) << i;
  }
}

// A play paused and resumed, once or twice, also right after its start. The pause holds the
// board where it stands: the frames it was handed already (the driver looks at most three
// slots ahead) are still shown while the pause completes, at a frame each, and the board then
// holds the last of them; the paused position is that frame's or the one before it. After the
// resume the board goes on with the next frame within a few fields, a frame each, to the end:
// every frame of the capture is shown once, in order, the sound goes on at the codec, and the
// play ends when the rest of it has taken its own time.
TEST_F(BoardTransportTest, APausedPlayResumesWhereItStoodShowingEveryFrameOnceOnTime) {
  constexpr int kFrames = 50;
  constexpr uint64_t kFieldsPerFrame = kFrame / kFieldPeriod;
  constexpr uint64_t kFramesHeldAhead = 3;
  OpenBoardCapture(kFrames);
  const auto lastField = [&] { return board->Board().Output().Fields().back().Field; };
  struct Case {
    std::vector<size_t> pauses;  // each after this many pictures were shown
  };
  const Case cases[] = {{{30}}, {{10, 30}}, {{0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pauses));
    ASSERT_EQ("", Send("seek movie to start"));
    board->Board().Output().Clear();
    ASSERT_EQ("", Send("play movie"));
    struct Resume {
      size_t shown;    // pictures shown before it
      uint64_t field;  // the field on the output then
    };
    std::vector<Resume> resumes;
    for (size_t p = 0; p < c.pauses.size(); ++p) {
      const size_t after = c.pauses[p];
      for (int waited = 0; BoardPictures(*board).size() < after && waited < 5000; waited += 10) Sleep(10);
      const size_t before = BoardPictures(*board).size();
      ASSERT_EQ("", Send("pause movie"));
      const int held = std::stoi(Send("status movie position"));
      const std::vector<BoardPicture> atPause = BoardPictures(*board);
      EXPECT_LE(atPause.size(), before + kFramesHeldAhead + 1) << "the pause holds the board at once";
      const size_t soundAtPause = board->Board().Audio()->Played().size();
      Sleep(2000);
      EXPECT_EQ(soundAtPause, board->Board().Audio()->Played().size()) << "the codec is silent while paused";
      EXPECT_EQ(std::to_string(held), Send("status movie position"));
      EXPECT_EQ(atPause.size(), BoardPictures(*board).size()) << "nothing is shown while paused";
      // The board's clock reads the time of the frame before the one on it, and a pause counts
      // the frames the board was handed: the picture held is the paused position's frame or the
      // one after it.
      if (!atPause.empty()) {
        const int frame = FrameOf(atPause.back());
        EXPECT_GE(held, (frame - 1) * kFrame / 10000);
        EXPECT_LE(held, frame * kFrame / 10000);
      }
      resumes.push_back({atPause.size(), lastField()});
      const size_t soundAtResume = board->Board().Audio()->Played().size();
      const Machine::Time resumed = Machine::Peek();
      ASSERT_EQ("", Send("resume movie"));
      Sleep(200);
      EXPECT_GT(board->Board().Audio()->Played().size(), soundAtResume) << "the sound goes on";
      if (p + 1 < c.pauses.size()) continue;
      ASSERT_TRUE(WaitStopped());
      const Machine::Time took = Machine::Peek() - resumed;
      const REFERENCE_TIME rest = kFrames * kFrame - held * Machine::kMillisecond;
      EXPECT_GE(took, rest - 100 * Machine::kMillisecond);
      // Ending takes some fields more: the board is held, then leaves playback once its last
      // frames are done.
      EXPECT_LE(took, rest + 700 * Machine::kMillisecond);
    }
    EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));

    const std::vector<BoardPicture> shown = BoardPictures(*board);
    ASSERT_EQ(static_cast<size_t>(kFrames), shown.size());
    size_t next = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      ASSERT_EQ(static_cast<int>(i), FrameOf(shown[i])) << "every frame once, in order";
      if (i == 0) continue;
      const uint64_t gap = shown[i].field - shown[i - 1].field;
      if (next < resumes.size() && i == resumes[next].shown) {
        // The first frame after a resume.
        EXPECT_GT(shown[i].field, resumes[next].field) << i;
        EXPECT_LE(shown[i].field, resumes[next].field + 3 * kFieldsPerFrame) << i;
        ++next;
      } else {
        EXPECT_EQ(kFieldsPerFrame, gap) << i;
      }
    }
  }
}

// A seek, step or cue while a board play is paused ends it there; the next play shows every
// frame from the new position on, once, in order.
TEST_F(BoardTransportTest, PositioningAPausedPlayThenPlayingShowsEveryFrameFromThere) {
  constexpr int kFrames = 30;
  OpenBoardCapture(kFrames);
  struct Case {
    std::vector<std::string> commands;  // while paused
    int from;                           // the first frame of the next play
  };
  const Case cases[] = {{{"seek movie to 800"}, 20}, {{"seek movie to 400", "step movie by 3"}, 13},
                        {{"cue movie to 200", "cue movie output"}, 5}, {{"stop movie"}, -1}};
  ASSERT_EQ("", Send("set movie time format milliseconds"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands.front());
    ASSERT_EQ("", Send("seek movie to start"));
    ASSERT_EQ("", Send("play movie"));
    for (int waited = 0; BoardPictures(*board).size() < 8 && waited < 5000; waited += 10) Sleep(10);
    ASSERT_EQ("", Send("pause movie"));
    const int held = std::stoi(Send("status movie position"));
    board->Board().Output().Clear();
    for (const std::string& command : c.commands) ASSERT_EQ("", Send(command)) << command;
    // A stop stays where the play paused.
    const int from = c.from >= 0 ? c.from : held * 10000 / static_cast<int>(kFrame);
    ASSERT_EQ("", Send("play movie wait"));
    std::vector<int> shown = ShownFrames();
    // The paused picture may stay on until the still frame or the first frame of the play.
    if (!shown.empty() && shown.front() != from) shown.erase(shown.begin());
    EXPECT_EQ(Counting(from, kFrames - 1), shown);
  }
}

// Each pass of a repeating board play holds the board, ends its stream and starts it afresh at
// the range's start.
TEST_F(BoardTransportTest, ARepeatingPlayShowsEveryFrameOfEachPassInOrder) {
  constexpr int kFrames = 15;
  OpenBoardCapture(kFrames);
  board->Board().Output().Clear();
  ASSERT_EQ("", Send("play movie repeat"));
  for (int waited = 0; BoardPictures(*board).size() < 3 * kFrames && waited < 10000; waited += 10) Sleep(10);
  ASSERT_EQ("", Send("stop movie"));
  const std::vector<int> shown = ShownFrames();
  ASSERT_GE(shown.size(), static_cast<size_t>(3 * kFrames));
  for (size_t i = 0; i < 3 * kFrames; ++i) EXPECT_EQ(static_cast<int>(i % kFrames), shown[i]) << i;
}

// ---- the draw codec and wave-out -----------------------------------------------------------

TEST_F(TransportTest, APlayDrawsEveryFrameOnceInOrderPacedByTheClockWithItsSound) {
  constexpr int kFrames = 25;
  OpenCapture(kFrames);
  SeekAndForget("seek movie to start");
  const Machine::Time start = Machine::Peek();
  EXPECT_EQ("", Send("play movie"));
  EXPECT_EQ("playing", Send("status movie mode"));
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(Counting(0, kFrames - 1), DrawnFrames());
  for (const Drawn& d : drawn) {
    EXPECT_EQ(d.frame, d.time) << "the frame index is the codec time";
    // Frames go to the codec at most the lead ahead of the clock, and never behind it.
    const Machine::Time due = start + d.frame * kFrame;
    EXPECT_GE(d.at + 440 * Machine::kMillisecond, due) << d.frame;
    EXPECT_LE(d.at, due + 60 * Machine::kMillisecond) << d.frame;
  }
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));
  EXPECT_TRUE(MostOfTheTone(WavePlayed(), kFrames));
}

TEST_F(TransportTest, PositioningCommandsLandOnTheirFramesWithinTheMaterial) {
  constexpr int kFrames = 40;
  OpenCapture(kFrames);
  ASSERT_EQ("", Send("set movie time format frames"));
  struct Case {
    std::vector<std::string> commands;
    std::string position;  // in frames
    int shown;             // the last picture drawn
  };
  const Case cases[] = {
      {{"seek movie to 25"}, "25", 25},
      {{"seek movie to 10", "step movie by 3"}, "13", 13},
      {{"seek movie to 10", "step movie by 3 reverse"}, "7", 7},
      {{"seek movie to 10", "step movie"}, "11", 11},
      {{"seek movie to start", "step movie reverse"}, "0", 0},
      {{"seek movie to end", "step movie"}, "40", kFrames - 1},
      {{"seek movie to 38", "step movie by 5"}, "40", kFrames - 1},
      {{"seek movie to 90"}, "40", kFrames - 1},
      {{"cue movie to 12"}, "12", 12},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& command : c.commands) {
      trace += command + "; ";
      EXPECT_EQ("", Send(command)) << command;
    }
    SCOPED_TRACE(trace);
    Collect();
    EXPECT_EQ(c.position, Send("status movie position"));
    EXPECT_EQ("stopped", Send("status movie mode"));
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(c.shown, drawn.back().frame);
  }
  EXPECT_EQ("error 274", Send("cue movie")) << "a cue of the input is not supported";
}

TEST_F(TransportTest, PauseHoldsThePlayAndResumeOrPlayGoesOnWithNoFrameLostOrRepeated) {
  constexpr int kFrames = 40;
  OpenCapture(kFrames);
  EXPECT_EQ("", Send("pause movie")) << "a pause while stopped does nothing";
  EXPECT_EQ("stopped", Send("status movie mode"));
  for (const char* goOn : {"resume movie", "play movie"}) {
    SCOPED_TRACE(goOn);
    SeekAndForget("seek movie to start");
    ASSERT_EQ("", Send("play movie"));
    ASSERT_TRUE(WaitDrawn(20));
    ASSERT_EQ("", Send("pause movie"));
    EXPECT_EQ("paused", Send("status movie mode"));
    const std::string held = Send("status movie position");
    Collect();
    const size_t drawnAtPause = drawn.size();
    Sleep(2000);
    Collect();
    EXPECT_EQ(held, Send("status movie position"));
    EXPECT_EQ(drawnAtPause, drawn.size()) << "nothing is drawn while paused";
    const Machine::Time resumed = Machine::Peek();
    ASSERT_EQ("", Send(goOn));
    EXPECT_EQ("playing", Send("status movie mode"));
    ASSERT_TRUE(WaitStopped());
    EXPECT_EQ(Counting(0, kFrames - 1), DrawnFrames());
    EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));
    // The clock stood still while paused: the rest took its own time after the resume.
    const REFERENCE_TIME rest = kFrames * kFrame - std::stoll(held) * 10000;
    EXPECT_GE(Machine::Peek() - resumed, rest - 50 * Machine::kMillisecond);
  }
}

TEST_F(TransportTest, AStopWhilePausedStaysWhereThePlayPaused) {
  OpenCapture(40);
  ASSERT_EQ("", Send("play movie"));
  ASSERT_TRUE(WaitDrawn(15));
  ASSERT_EQ("", Send("pause movie"));
  const std::string held = Send("status movie position");
  Sleep(3000);
  ASSERT_EQ("", Send("stop movie"));
  EXPECT_EQ("stopped", Send("status movie mode"));
  EXPECT_EQ(held, Send("status movie position"));
}

// Audio alone has no frame period: frame times and steps are 0, and nothing divides by it.
TEST_F(TransportTest, SoundWithoutPicturesPlaysAndStepsInFrames) {
  constexpr int kFrames = 20;
  // No frame period, and the video stream is no longer one.
  WritePatched("sound.avi", kFrames, {{"avih", 8, "\0\0\0\0"}, {"strh", 8, "txts"}});
  ASSERT_NE(0u, Open("sound.avi"));
  ASSERT_EQ("", Send("set movie time format frames"));
  EXPECT_EQ("", Send("step movie by 3"));
  EXPECT_EQ("0", Send("status movie position"));
  EXPECT_EQ("", Send("play movie wait"));
  EXPECT_EQ("0", Send("status movie position"));
  ASSERT_EQ("", Send("set movie time format milliseconds"));
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));
  EXPECT_TRUE(MostOfTheTone(WavePlayed(), kFrames));
}

TEST_F(TransportTest, ACueIsPausedAtItsPositionAndAPlayStartsIt) {
  constexpr int kFrames = 30;
  OpenCapture(kFrames);
  SeekAndForget("seek movie to 400");
  EXPECT_EQ("", Send("cue movie output"));
  EXPECT_EQ("paused", Send("status movie mode"));
  EXPECT_EQ("400", Send("status movie position"));
  Sleep(1000);
  EXPECT_EQ("400", Send("status movie position"));
  EXPECT_EQ("", Send("play movie wait"));
  EXPECT_EQ("stopped", Send("status movie mode"));
  Collect();
  EXPECT_EQ(Counting(10, kFrames - 1), DrawnFrames());
}

TEST_F(TransportTest, ARepeatingPlayLoopsUntilStoppedStartingEachPassAfresh) {
  constexpr int kFrames = 30;
  OpenCapture(kFrames);
  struct Case {
    const char* seek;
    const char* play;
    int first, last;  // of each pass
  };
  const Case cases[] = {{"seek movie to start", "play movie repeat", 0, kFrames - 1},
                        {"seek movie to end", "play movie to 0 repeat", kFrames - 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.play);
    SeekAndForget(c.seek);
    ASSERT_EQ("", Send(c.play));
    const std::vector<int> pass = Counting(c.first, c.last);
    ASSERT_TRUE(WaitDrawn(3 * pass.size()));
    EXPECT_EQ("playing", Send("status movie mode"));
    ASSERT_EQ("", Send("stop movie"));
    EXPECT_EQ("stopped", Send("status movie mode"));
    Collect();
    for (size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(pass[i % pass.size()], drawn[i].frame) << i;
    // Each pass is paced by a clock that starts again at the range's start: its frames take the
    // pass's time, less what the prefill sends ahead.
    for (size_t p = 0; p + 1 < 3; ++p) {
      const Machine::Time first = drawn[p * pass.size()].at, last = drawn[(p + 1) * pass.size() - 1].at;
      EXPECT_GE(last - first, static_cast<Machine::Time>(pass.size()) * kFrame - 600 * Machine::kMillisecond) << p;
    }
  }
}

TEST_F(TransportTest, APlayToAnEarlierPositionPlaysInReverseWithoutSound) {
  constexpr int kFrames = 40;
  OpenCapture(kFrames);
  SeekAndForget("seek movie to 1200");
  EXPECT_EQ("", Send("play movie to 400"));
  EXPECT_EQ("false", Send("status movie forward"));
  ASSERT_TRUE(WaitStopped());
  EXPECT_EQ(Counting(29, 10), DrawnFrames());
  EXPECT_EQ("400", Send("status movie position"));
  EXPECT_TRUE(WavePlayed().empty()) << "reverse play is silent";

  SeekAndForget("seek movie to 800");
  EXPECT_EQ("", Send("play movie reverse wait"));
  Collect();
  EXPECT_EQ(Counting(19, 0), DrawnFrames());
  EXPECT_EQ("0", Send("status movie position"));
}

TEST_F(TransportTest, NotifyAndWaitReportTheEndOfThePlay) {
  constexpr int kFrames = 25;
  OpenCapture(kFrames);
  HWND window = CreateWindowExA(0, "static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  EXPECT_EQ("", Send("play movie to 600 notify", window));
  EXPECT_FALSE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) << "not before the end";
  ASSERT_TRUE(WaitStopped());
  ASSERT_TRUE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);
  EXPECT_FALSE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE)) << "one message per play";
  EXPECT_EQ("600", Send("status movie position"));

  // A play that ends at once is still the worker's to report.
  EXPECT_EQ("", Send("play movie from 400 to 400 notify", window));
  ASSERT_TRUE(WaitStopped());
  ASSERT_TRUE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);

  EXPECT_EQ("", Send("play movie from 0 to 400 wait notify", window));
  EXPECT_EQ("stopped", Send("status movie mode")) << "the wait ends with the play";
  EXPECT_EQ("400", Send("status movie position"));
  ASSERT_TRUE(PeekMessageA(&msg, window, MM_MCINOTIFY, MM_MCINOTIFY, PM_REMOVE));
  EXPECT_EQ(MCI_NOTIFY_SUCCESSFUL, msg.wParam);

  // A play stopped from another thread releases its waiting caller with the worker's code.
  std::thread stopper = Machine::StartThread([this] {
    Sleep(300);
    EXPECT_EQ("", Send("stop movie"));
  });
  MCI_PLAY_PARMS play{};
  const MCIDEVICEID id = mciGetDeviceIDA("movie");
  ASSERT_EQ("", Send("seek movie to start"));
  EXPECT_EQ(0u, mciSendCommandA(id, MCI_PLAY, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&play)));
  stopper.join();
  EXPECT_EQ("stopped", Send("status movie mode"));
  const int position = std::stoi(Send("status movie position"));
  EXPECT_GE(position, 250);
  EXPECT_LT(position, 500);
  DestroyWindow(window);
}

TEST_F(TransportTest, ClosingAPlayingDeviceEndsItsPlay) {
  OpenCapture(50);
  ASSERT_EQ("", Send("play movie repeat"));
  ASSERT_TRUE(WaitDrawn(10));
  EXPECT_EQ("", Send("close movie"));
  const size_t drawnAtClose = Machine::Vfw::DrawnFrameCount();
  Sleep(1000);
  EXPECT_EQ(drawnAtClose, Machine::Vfw::DrawnFrameCount()) << "nothing plays after the close";
  EXPECT_TRUE(MmWaveOut::OpenHandles().empty());
}

TEST_F(TransportTest, WithoutMaterialTheTransportIsNotReady) {
  const std::string id = Send("open ravoavi alias movie");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(std::string::npos, id.find_first_not_of("0123456789")) << id;
  EXPECT_EQ("not ready", Send("status movie mode"));
  for (const char* command : {"play movie", "cue movie output", "step movie"})
    EXPECT_EQ("error " + std::to_string(MCIERR_DEVICE_NOT_READY), Send(command)) << command;
  EXPECT_EQ("", Send("pause movie"));
  EXPECT_EQ("", Send("stop movie"));
  EXPECT_EQ("not ready", Send("status movie mode"));
}

// The machine's tick passes 0x7FFFFFFF after 24.8 days and wraps after 49.7.
TEST_F(TransportTest, APlayStartedLateInTheMachinesLifeAdvancesAndEnds) {
  constexpr int kFrames = 20;
  OpenCapture(kFrames);
  for (const DWORD tick : {0x7FFFFF00u, 0xFFFFFF00u}) {
    SCOPED_TRACE(tick);
    Machine::Stall(static_cast<Machine::Time>(tick) * Machine::kMillisecond - Machine::Peek());
    SeekAndForget("seek movie to start");
    EXPECT_EQ("", Send("play movie wait"));
    Collect();
    EXPECT_EQ(Counting(0, kFrames - 1), DrawnFrames());
    EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));
    ASSERT_FALSE(drawn.empty());
    EXPECT_GE(drawn.back().at - drawn.front().at, kFrames * kFrame - 600 * Machine::kMillisecond);
  }
}

// ---- the DV device ---------------------------------------------------------------------------

class DvTransportTest : public TransportTest {
 protected:
  void StartMachine() override {
    SimDv::DvOutput::Instance().SetPresent(true);
    SimDv::DvOutput::Instance().Clear();
  }
  // A capture whose frames are marked as DV, with no handler named, opened as "movie".
  bool OpenDv(int frames) {
    WritePatched("dv.avi", frames, {{"strh", 12, "\0\0\0\0"}, {"strf", 8 + 16, "dvsd"}});
    return Open("dv.avi") != 0;
  }
};

TEST_F(DvTransportTest, APlaySendsEveryFrameInOrderAtItsTimeWithItsSound) {
  constexpr int kFrames = 25;
  ASSERT_TRUE(OpenDv(kFrames));
  SimDv::DvOutput::Instance().Clear();
  EXPECT_EQ("", Send("play movie wait"));
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));

  const std::vector<SimDv::SentFrame> sent = SimDv::DvOutput::Instance().Frames();
  ASSERT_EQ(static_cast<size_t>(kFrames), sent.size());
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_EQ(WriterTest::MakeJpegFrame(n), sent[n].Data) << n;
    EXPECT_FALSE(sent[n].Still) << n;
    EXPECT_EQ(sent[0].Time + n * kFrame, sent[n].Time) << n;
  }
  std::vector<BYTE> sound;
  for (const SimDv::SentAudio& block : SimDv::DvOutput::Instance().Audio())
    sound.insert(sound.end(), block.Data.begin(), block.Data.end());
  EXPECT_TRUE(MostOfTheTone(sound, kFrames));
}

// The DV device's clock stands while the play is paused and goes on with it.
TEST_F(DvTransportTest, APausedPlaySendsEveryFrameOnceAndEndsOnTime) {
  constexpr int kFrames = 40;
  ASSERT_TRUE(OpenDv(kFrames));
  SimDv::DvOutput::Instance().Clear();
  ASSERT_EQ("", Send("play movie"));
  for (int waited = 0; SimDv::DvOutput::Instance().Frames().size() < 15 && waited < 5000; waited += 10) Sleep(10);
  ASSERT_EQ("", Send("pause movie"));
  const int held = std::stoi(Send("status movie position"));
  const size_t sentAtPause = SimDv::DvOutput::Instance().Frames().size();
  Sleep(2000);
  EXPECT_EQ(std::to_string(held), Send("status movie position"));
  EXPECT_EQ(sentAtPause, SimDv::DvOutput::Instance().Frames().size()) << "nothing is sent while paused";
  const Machine::Time resumed = Machine::Peek();
  ASSERT_EQ("", Send("resume movie"));
  ASSERT_TRUE(WaitStopped());
  const REFERENCE_TIME rest = kFrames * kFrame - held * Machine::kMillisecond;
  EXPECT_GE(Machine::Peek() - resumed, rest - 100 * Machine::kMillisecond);
  EXPECT_LE(Machine::Peek() - resumed, rest + 700 * Machine::kMillisecond);
  EXPECT_EQ(std::to_string(kFrames * kFrame / 10000), Send("status movie position"));
  const std::vector<SimDv::SentFrame> sent = SimDv::DvOutput::Instance().Frames();
  ASSERT_EQ(static_cast<size_t>(kFrames), sent.size());
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_EQ(WriterTest::MakeJpegFrame(n), sent[n].Data) << n;
    EXPECT_EQ(sent[0].Time + n * kFrame, sent[n].Time) << n;
  }
}

}  // namespace
