// One recording split over three files, joined through the segment command by an MCI client
// and played to a started board: every frame reaches the board model's video output once, in
// order and in its own frame slot, the sound runs on unbroken at the audio codec across the
// joins, and status answers the joined whole.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "CachedFile.h"
#include "KivClient.h"
#include "Mm/Mci.h"
#include "PlayMaterial.h"
#include "RegEntry.h"
#include "Segment.h"
#include "Testing/ScratchDrive.h"
#include "User/WinBase.h"

namespace {

using PlayMaterial::Describe;
using PlayMaterial::Timeline;

constexpr int kPieceFrames[] = {30, 20, 25};
constexpr int kFrames = 75;
constexpr int kFieldsPerFrame = 2;  // 25 frames a second on a 625-line board
constexpr DWORD kFrameMs = 40;
constexpr DWORD kAllStreams = MCI_SEGMENT_HAS_VIDEO | MCI_SEGMENT_VIDEO_OPEN | MCI_SEGMENT_HAS_AUDIO |
                              MCI_SEGMENT_AUDIO_OPEN;
constexpr REFERENCE_TIME kFrameTime = kFrameMs * 10000;

class SegmentPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.Started());
    DWORD zero = 0, size = sizeof zero;
    RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
    MmMci::RegisterSystemDrivers();
    MmMci::RegisterDeviceType("ravoavi", "RavoAx.dll");
    ASSERT_EQ(0, PlayMaterial::WriteRecording({{drive_.Path("p1.avi"), kPieceFrames[0]},
                                               {drive_.Path("p2.avi"), kPieceFrames[1]},
                                               {drive_.Path("p3.avi"), kPieceFrames[2]}}));
  }
  void TearDown() override {
    mciSendCommandA(MCI_ALL_DEVICE_ID, MCI_CLOSE, 0, 0);
    EXPECT_EQ(0u, MmMci::OpenDeviceCount());
  }

  std::string Send(const std::string& command) {
    char answer[128] = {};
    const MCIERROR error = mciSendStringA(command.c_str(), answer, sizeof answer, nullptr);
    return error ? "error " + std::to_string(error) : answer;
  }
  DWORD Segment(DWORD flags, MCI_SEGMENT_PARMS* parms, MCIERROR* error) {
    *error = mciSendCommandA(id_, MCI_SEGMENT, flags, reinterpret_cast<DWORD_PTR>(parms));
    return parms->dwResult;
  }
  // Opens the first piece and joins the others behind it, as a client of the driver does.
  void OpenJoined() {
    const std::string opened = Send("open " + drive_.Path("p1.avi") + " type ravoavi alias movie");
    id_ = mciGetDeviceIDA("movie");
    ASSERT_NE(0u, id_) << opened;
    EXPECT_EQ(std::to_string(id_), opened);
    LONGLONG from = kPieceFrames[0] * kFrameTime;
    for (const char* piece : {"p2.avi", "p3.avi"}) {
      MCI_SEGMENT_PARMS add{};
      const std::string path = drive_.Path(piece);
      std::strncpy(add.szFile, path.c_str(), sizeof add.szFile - 1);
      add.lIndex = -1;
      MCIERROR error = 0;
      EXPECT_EQ(0u, Segment(MCI_SEGMENT_ADD, &add, &error));
      ASSERT_EQ(0u, error) << piece;
      EXPECT_EQ(from, add.llFrom) << "where " << piece << " joins";
      from = add.llTo;
    }
    MCI_SEGMENT_PARMS init{};
    MCIERROR error = 0;
    EXPECT_EQ(kAllStreams, Segment(MCI_SEGMENT_INIT, &init, &error));
    ASSERT_EQ(0u, error);
    board_.Board().Output().Clear();
    playedBefore_ = board_.Board().Audio()->Played().size();
  }
  Timeline Shown(const std::vector<int>& expected) {
    return PlayMaterial::Analyse(board_.Board().Output().Fields(), expected, kFieldsPerFrame);
  }
  // The ramp values the codec played since the material was opened.
  std::vector<uint16_t> Sound() {
    std::vector<uint8_t> played = board_.Board().Audio()->Played();
    played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(playedBefore_));
    return PlayMaterial::RampValues(played);
  }

  KivTest::StartedBoard board_{SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625};
  LumoTesting::ScratchDrive drive_;
  MCIDEVICEID id_ = 0;
  size_t playedBefore_ = 0;
};

TEST_F(SegmentPlayTest, ThreePiecesPlayToTheBoardAsOneRecording) {
  OpenJoined();
  struct Item {
    const char* command;
    std::string answer;
  } const before[] = {
      {"status movie length", std::to_string(kFrames * kFrameMs)},
      {"status movie position", "0"},
      {"set movie time format frames", ""},
      {"status movie length", std::to_string(kFrames)},
      {"set movie time format milliseconds", ""},
  };
  for (const Item& item : before) EXPECT_EQ(item.answer, Send(item.command)) << item.command;

  ASSERT_EQ("", Send("play movie wait"));
  EXPECT_EQ("stopped", Send("status movie mode"));
  EXPECT_EQ(std::to_string(kFrames * kFrameMs), Send("status movie position")) << "at the end of the whole";

  const Timeline shown = Shown(PlayMaterial::Run(0, kFrames));
  EXPECT_EQ(kFrames, shown.onTime) << Describe(shown);
  EXPECT_EQ(0, shown.skipped + shown.repeated + shown.outOfOrder) << Describe(shown);

  // The sound of all three pieces, in order; the codec may still hold its ring's worth at the end.
  const std::vector<uint16_t> sound = Sound();
  const size_t total = kFrames * PlayMaterial::SoundFramesPerFrame();
  const size_t ringFrames = SimBoard::AudioCodec::kRingSize / 4;
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(0u, sound.front()) << "from the first sound frame";
  EXPECT_EQ(sound.size(), PlayMaterial::FirstBreak(sound)) << "no sound lost or repeated at a join";
  EXPECT_LE(sound.size(), total);
  EXPECT_GE(sound.size() + ringFrames, total);
}

TEST_F(SegmentPlayTest, ARangeAcrossAJoinPlaysItsFramesOnTime) {
  OpenJoined();
  ASSERT_EQ("", Send("set movie time format frames"));
  // From within the first piece, across the second, into the third.
  ASSERT_EQ("", Send("play movie from 25 to 55 wait"));
  EXPECT_EQ("55", Send("status movie position"));
  const Timeline shown = Shown(PlayMaterial::Run(25, 30));
  EXPECT_EQ(30, shown.onTime) << Describe(shown);
  EXPECT_EQ(0, shown.skipped + shown.repeated + shown.outOfOrder) << Describe(shown);
  const std::vector<uint16_t> sound = Sound();
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(static_cast<uint16_t>(25 * PlayMaterial::SoundFramesPerFrame()), sound.front());
  EXPECT_EQ(sound.size(), PlayMaterial::FirstBreak(sound));
}

// A piece joined while the first plays leaves that play alone: it neither starts over nor runs
// past the end it was given. The next play goes on into it.
TEST_F(SegmentPlayTest, APieceJoinedDuringAPlayLeavesThatPlayAlone) {
  const std::string opened = Send("open " + drive_.Path("p1.avi") + " type ravoavi alias movie");
  id_ = mciGetDeviceIDA("movie");
  ASSERT_NE(0u, id_) << opened;
  board_.Board().Output().Clear();
  ASSERT_EQ("", Send("play movie"));
  Sleep(10 * kFrameMs);
  ASSERT_EQ("playing", Send("status movie mode"));
  MCI_SEGMENT_PARMS add{};
  const std::string path = drive_.Path("p2.avi");
  std::strncpy(add.szFile, path.c_str(), sizeof add.szFile - 1);
  add.lIndex = -1;
  MCIERROR error = 0;
  Segment(MCI_SEGMENT_ADD, &add, &error);
  ASSERT_EQ(0u, error);
  EXPECT_EQ(std::to_string((kPieceFrames[0] + kPieceFrames[1]) * kFrameMs), Send("status movie length"));
  for (int waited = 0; waited < 100 && Send("status movie mode") == "playing"; ++waited) Sleep(kFrameMs);
  ASSERT_EQ("stopped", Send("status movie mode"));
  EXPECT_EQ(std::to_string(kPieceFrames[0] * kFrameMs), Send("status movie position")) << "the play kept its end";
  const Timeline shown = Shown(PlayMaterial::Run(0, kPieceFrames[0]));
  EXPECT_EQ(kPieceFrames[0], shown.onTime) << Describe(shown);
  EXPECT_EQ(0, shown.skipped + shown.repeated + shown.outOfOrder) << Describe(shown);
  EXPECT_EQ(kPieceFrames[1], Shown(PlayMaterial::Run(kPieceFrames[0], kPieceFrames[1])).skipped)
      << "nothing of the joined piece";

  // The next play goes on into the joined piece.
  board_.Board().Output().Clear();
  ASSERT_EQ("", Send("play movie wait"));
  EXPECT_EQ(std::to_string((kPieceFrames[0] + kPieceFrames[1]) * kFrameMs), Send("status movie position"));
  const Timeline next = Shown(PlayMaterial::Run(kPieceFrames[0], kPieceFrames[1]));
  EXPECT_EQ(kPieceFrames[1], next.onTime) << Describe(next);
  EXPECT_EQ(0, next.skipped + next.repeated + next.outOfOrder) << Describe(next);
}

// The measure the play tests and the benchmark go by, over fields made by hand: each shows the
// decoded picture of a numbered frame, as the board would.
TEST(PlayTimeline, FramesAreJudgedByTheirOwnSlot) {
  std::vector<std::shared_ptr<const SimBoard::CodecPicture>> pictures;
  for (int n = 0; n < 6; ++n) {
    const std::vector<uint8_t> jpeg = PlayMaterial::NumberedFrame(n);
    auto picture = SimBoard::JpegCoder::Decode(jpeg.data(), jpeg.size());
    ASSERT_TRUE(picture);
    pictures.push_back(std::make_shared<const SimBoard::CodecPicture>(std::move(*picture)));
  }
  auto fields = [&](std::initializer_list<int> frames) {
    std::vector<SimBoard::OutputField> out;
    uint64_t number = 100;
    for (int f : frames) out.push_back({number++, 0, 0, false, f < 0 ? nullptr : pictures[static_cast<size_t>(f)]});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<SimBoard::OutputField> fields;
    int onTime, late, skipped, repeated, outOfOrder;
  } const cases[] = {
      {"all in their slots, the last held", fields({-1, 0, 0, 1, 1, 2, 2, 3, 3, 3, 3}), 4, 0, 0, 0, 0},
      {"a frame missing: the one before stays", fields({0, 0, 1, 1, 1, 1, 3, 3}), 3, 0, 1, 1, 0},
      {"a frame one field late", fields({0, 0, 1, 1, 1, 2, 2, 3, 3}), 2, 2, 0, 1, 0},
      {"two frames swapped", fields({0, 0, 2, 2, 1, 1, 3, 3}), 2, 2, 0, 0, 1},
      {"nothing shown", fields({-1, -1}), 0, 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Timeline t = PlayMaterial::Analyse(c.fields, PlayMaterial::Run(0, 4), 2);
    EXPECT_EQ(4, t.frames);
    EXPECT_EQ(c.onTime, t.onTime) << Describe(t);
    EXPECT_EQ(c.late, t.late) << Describe(t);
    EXPECT_EQ(c.skipped, t.skipped) << Describe(t);
    EXPECT_EQ(c.repeated, t.repeated) << Describe(t);
    EXPECT_EQ(c.outOfOrder, t.outOfOrder) << Describe(t);
  }
}

}  // namespace
