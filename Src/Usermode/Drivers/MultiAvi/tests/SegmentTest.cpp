// The segment command over the reader and the channels: material split over several files
// plays as one with no frame or audio byte lost or repeated at the joins, the sub-commands'
// results and errors, and names that fill the whole name buffer.
#include "Segment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "ChannelFixture.h"
#include "Mm/WaveOut.h"
#include "Vfw/InstalledCodecs.h"

namespace {

using ChannelTest::kFrame;
using ChannelTest::kMjpg;
using ChannelTest::ShownFrame;
using WeftixTest::Bytes;

constexpr DWORD kAllStreams = MCI_SEGMENT_HAS_VIDEO | MCI_SEGMENT_VIDEO_OPEN | MCI_SEGMENT_HAS_AUDIO |
                              MCI_SEGMENT_AUDIO_OPEN;
constexpr DWORD kDeviceOpen = 265;

// The instance as the segment command sees it, opening the channels as the open command does.
class SegmentPlayer : public ChannelTest::Player, public CSegmentHost {
 public:
  CAVISource& Source() override { return source; }
  BOOL Playing() override { return playing; }
  // Only counts the request and leaves `playing` as it is. A test that sets `playing` therefore
  // sees one more stop for each command that stops the play.
  void StopPlay() override { ++stops; }
  CVideoChannel& Video() override { return video; }
  // Without `reopen`, channels that are already open stay untouched. With it both are closed
  // first, so that Follow opens them afresh.
  DWORD OpenChannels(DWORD* flags, BOOL reopen) override {
    ++opens;
    if (reopen) {
      video.Close();
      audio.Close();
    }
    *flags = 0;
    Follow(source.__GetStreamPtr(AviFcc::Vids) != nullptr, video, MCI_SEGMENT_HAS_VIDEO, flags);
    Follow(source.__GetStreamPtr(AviFcc::Auds) != nullptr, audio, MCI_SEGMENT_HAS_AUDIO, flags);
    // One open channel is enough for success. The flags still tell the caller which streams exist
    // and which of them opened.
    return *flags & (MCI_SEGMENT_VIDEO_OPEN | MCI_SEGMENT_AUDIO_OPEN) ? 0 : kDeviceOpen;
  }

  BOOL playing = FALSE;
  int stops = 0;
  int opens = 0;

 private:
  // A channel is open while the material has its stream; the open flag is the next bit.
  template <class Channel>
  static void Follow(bool present, Channel& channel, DWORD has, DWORD* flags) {
    // The result of Open is not looked at here. A channel that could not open shows up below as a
    // stream bit without its open bit.
    if (present && !channel.IsOpen()) channel.Open();
    if (!present && channel.IsOpen()) channel.Close();
    if (present) *flags |= has;
    if (channel.IsOpen()) *flags |= has << 1;
  }
};

struct Answer {
  DWORD code = 0;
  DWORD error = 0;
};

class SegmentTest : public ChannelTest::PlayTest {
 protected:
  Answer Send(DWORD flags, MCI_SEGMENT_PARMS* p) {
    Answer a;
    // The command is called directly, without MCI in between. The error starts at 0, so a command
    // that leaves it alone reads as no error.
    a.code = OnSegment(player(), flags, p, &a.error);
    return a;
  }
  Answer Add(const std::string& name, LONGLONG fileFrom, LONGLONG fileTo, LONG index, MCI_SEGMENT_PARMS* p) {
    *p = {};
    // The block was just zeroed and the copy stops one short of the buffer, so the name is
    // terminated at any length.
    std::strncpy(p->szFile, drive.Path(name).c_str(), sizeof(p->szFile) - 1);
    p->llFileFrom = fileFrom;
    p->llFileTo = fileTo;
    p->lIndex = index;
    p->dwResult = 0xFFFF;  // cleared by the command
    return Send(MCI_SEGMENT_ADD, p);
  }
  void SetUp() override {
    PlayTest::SetUp();
    player_ = std::make_unique<SegmentPlayer>();
  }
  SegmentPlayer& player() { return *player_; }

 private:
  std::unique_ptr<SegmentPlayer> player_;  // made on the machine the set-up prepared
};

// The first file's 30 frames get 20 behind them and 10 in front, which makes 60. The test checks
// the positions answered for each join, then the list of segments, and last plays the whole and
// compares pictures and sound.
TEST_F(SegmentTest, MaterialOfSeveralFilesPlaysAsOne) {
  Write("p1.avi", 30);
  Write("p2.avi", 20, 3, 256 * 1024);
  Write("p3.avi", 25);
  ASSERT_EQ(WFX_OK, player().source.Open(drive.Path("p1.avi").c_str()));
  MCI_SEGMENT_PARMS p;
  // A range of 0 to 0 takes the whole file, and index -1 puts it at the end.
  Answer a = Add("p2.avi", 0, 0, -1, &p);
  ASSERT_EQ(1u, a.code);
  EXPECT_EQ(0u, a.error);
  EXPECT_EQ(0u, p.dwResult);
  // The answer gives the place in the joined material, not in the file: 20 frames behind the first
  // 30 run from 30 to 50.
  EXPECT_EQ(30 * kFrame, p.llFrom);
  EXPECT_EQ(50 * kFrame, p.llTo);
  // Frames 5 to 14 of the third file, in front of everything.
  ASSERT_EQ(1u, Add("p3.avi", 5 * kFrame, 15 * kFrame, 0, &p).code);
  EXPECT_EQ(0, p.llFrom);
  EXPECT_EQ(10 * kFrame, p.llTo);

  a = Send(MCI_SEGMENT_INIT, &p);
  EXPECT_EQ(1u, a.code);
  EXPECT_EQ(0u, a.error);
  EXPECT_EQ(kAllStreams, p.dwResult);
  ASSERT_EQ(1u, Send(MCI_SEGMENT_GETCOMPRESSION, &p).code);
  EXPECT_EQ(kMjpg, p.dwResult);

  const char* names[] = {"p3.avi", "p1.avi", "p2.avi"};
  // The list is in playing order, not in the order of adding, so the file inserted at index 0
  // comes first.
  for (LONG i = 0; i < 3; ++i) {
    p = {};
    p.lIndex = i;
    ASSERT_EQ(1u, Send(MCI_SEGMENT_NEXT, &p).code) << i;
    EXPECT_EQ(drive.Path(names[i]), p.szFile);
  }
  p = {};
  p.lIndex = 3;
  a = Send(MCI_SEGMENT_NEXT, &p);
  // Code 8 with error 0 marks the end of the list. A sub-command that fails, such as a delete,
  // gives code 8 with an error number.
  EXPECT_EQ(8u, a.code) << "after the last segment";
  EXPECT_EQ(0u, a.error);
  EXPECT_EQ(MCI_SEGMENT_END, p.dwResult);

  // The same material read straight from a second reader: what the channels must deliver.
  CAVISource reference;
  ASSERT_EQ(WFX_OK, reference.Open(drive.Path("p1.avi").c_str()));
  // The segments are added in the same order and at the same indexes as above, since an insertion
  // at the front shifts the others.
  ASSERT_EQ(WFX_OK, reference.AddSegment(drive.Path("p2.avi").c_str(), 0, 0, 0, -1, nullptr, nullptr));
  ASSERT_EQ(WFX_OK, reference.AddSegment(drive.Path("p3.avi").c_str(), 0, 5 * kFrame, 15 * kFrame, 0, nullptr, nullptr));
  Bytes audio;
  for (const WeftixTest::ReadSample& s : WeftixTest::ReadAll(reference, AviFcc::Auds))
    audio.insert(audio.end(), s.data.begin(), s.data.end());

  ASSERT_EQ(60 * kFrame, player().source.GetLength());
  ASSERT_TRUE(player().PassStart(0, 60 * kFrame));
  player().PlayToEnd();
  player().Finish();

  const std::vector<ShownFrame>& shown = player().Shown();
  ASSERT_EQ(60u, shown.size());
  for (int n = 0; n < 60; ++n) {
    // Material frames 0 to 9 are frames 5 to 14 of the third file, 10 to 39 are frames 0 to 29 of
    // the first, and 40 to 59 are frames 0 to 19 of the second.
    const int frame = n < 10 ? n + 5 : n < 40 ? n - 10 : n - 40;
    EXPECT_EQ(n, shown[n].time);
    EXPECT_EQ(frame, FrameShown(shown[n], 30)) << "material frame " << n;
  }
  // Two empty results would compare equal, so the reference must hold some sound.
  EXPECT_FALSE(audio.empty());
  EXPECT_EQ(audio, Played(player())) << "every audio byte of every segment once";
}

TEST_F(SegmentTest, SubCommandsAnswerTheirResultsAndErrors) {
  Write("a.avi", 10);
  ASSERT_EQ(WFX_OK, player().source.Open(drive.Path("a.avi").c_str()));
  MCI_SEGMENT_PARMS p{};
  ASSERT_EQ(1u, Send(MCI_SEGMENT_INIT, &p).code);
  ASSERT_EQ(kAllStreams, p.dwResult);
  // Kept to show after the cases that the channel still has the same output object.
  IVideoOut* output = player().video.Output();

  struct Case {
    const char* what;
    DWORD flags;
    DWORD code, error, result;
  } cases[] = {
      {"with MCI_WAIT it is no sub-command", MCI_SEGMENT_NEXT | 2, 1, 274, 0},
      {"no sub-command", 0, 1, 274, 0},
      {"two sub-commands", MCI_SEGMENT_STOP | MCI_SEGMENT_INIT, 1, 274, 0},
      {"delete of a segment that is not there", MCI_SEGMENT_DELETE, 8, 272, MCI_SEGMENT_DELETE_FAILED},
      {"reopen of MJPEG material", MCI_SEGMENT_REOPEN_DV, 1, 0, 0},
      {"stop while stopped", MCI_SEGMENT_STOP, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p = {};
    // Only one segment exists, so index 5 makes the delete fail. The preset result shows that each
    // command writes the field, even when it answers 0.
    p.lIndex = 5;
    p.dwResult = 0xFFFF;
    const Answer a = Send(c.flags, &p);
    EXPECT_EQ(c.code, a.code);
    EXPECT_EQ(c.error, a.error);
    EXPECT_EQ(c.result, p.dwResult);
  }
  EXPECT_EQ(output, player().video.Output()) << "nothing was reopened";
  EXPECT_EQ(0, player().stops);

  Answer a = Add("none.avi", 0, 0, -1, &p);
  EXPECT_EQ(8u, a.code);
  EXPECT_EQ(272u, a.error);
  EXPECT_EQ(MCI_SEGMENT_ADD_FAILED, p.dwResult);

  // Set by hand and never cleared, because the host only counts stops. The stop, the init and the
  // reset below each add one, giving 1, 2 and 3, while the add in between adds none.
  player().playing = TRUE;
  EXPECT_EQ(1u, Send(MCI_SEGMENT_STOP, &p).code);
  EXPECT_EQ(1, player().stops);
  ASSERT_EQ(1u, Add("a.avi", 0, 0, -1, &p).code);
  // The same file joined behind itself doubles the length from 10 to 20 frames. The reset below
  // drops the joined segment again.
  EXPECT_EQ(20 * kFrame, player().source.GetLength());
  EXPECT_EQ(1u, Send(MCI_SEGMENT_INIT, &p).code);
  EXPECT_EQ(2, player().stops) << "an init stops a running play first";
  a = Send(MCI_SEGMENT_RESET, &p);
  EXPECT_EQ(1u, a.code);
  EXPECT_EQ(3, player().stops) << "a reset stops first";
  EXPECT_EQ(kAllStreams, p.dwResult);
  EXPECT_EQ(10 * kFrame, player().source.GetLength()) << "back to the opened file";

  a = Send(MCI_SEGMENT_INIT, nullptr);
  EXPECT_EQ(8u, a.code);
  EXPECT_EQ(297u, a.error) << "no parameter block";
}

TEST_F(SegmentTest, ARefusedInitLeavesTheChannelsError) {
  Write("a.avi", 10);
  // Without the codec and without wave devices neither channel can open its output, though the
  // file has both streams. The command still answers code 1 and passes on the error of
  // OpenChannels.
  Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);
  MmWaveOut::SetDeviceCount(0);
  ASSERT_EQ(WFX_OK, player().source.Open(drive.Path("a.avi").c_str()));
  MCI_SEGMENT_PARMS p{};
  const Answer a = Send(MCI_SEGMENT_INIT, &p);
  EXPECT_EQ(1u, a.code);
  EXPECT_EQ(kDeviceOpen, a.error);
  EXPECT_EQ(MCI_SEGMENT_HAS_VIDEO | MCI_SEGMENT_HAS_AUDIO, p.dwResult) << "streams there, no output open";
  MmWaveOut::SetDeviceCount(1);
}

// A name that fills the whole buffer ends within it; what follows the buffer is no part of it.
TEST_F(SegmentTest, ANameFillingTheWholeBufferEndsWithinIt) {
  Write("a.avi", 10);
  // "D:\" + directory + "\" + file: 259 characters.
  const std::string dir(120, 'd');
  // The name gets 131 letters and four characters of extension. With 3 for the drive, 120 for the
  // directory and 1 for the separator that makes 259.
  const std::string file = std::string(259 - 3 - dir.size() - 1 - 4, 'f') + ".avi";
  std::filesystem::create_directories(drive.Host(dir));
  Write(dir + "/" + file, 10);
  const std::string path = drive.Path(dir + "/" + file);
  ASSERT_EQ(259u, path.size());
  ASSERT_EQ(WFX_OK, player().source.Open(drive.Path("a.avi").c_str()));

  MCI_SEGMENT_PARMS p{};
  std::memcpy(p.szFile, path.data(), path.size());
  // The path takes indexes 0 to 258, so only this last character may give way to the terminator.
  // If more were cut, the file would not be found.
  p.szFile[259] = 'x';  // no zero anywhere in the buffer
  // None of its bytes is zero, so this field could not end a name that ran on into it. The value
  // must also come back with the segment below.
  p.lFileValue = 0x41414141;
  p.lIndex = -1;
  Answer a = Send(MCI_SEGMENT_ADD, &p);
  ASSERT_EQ(1u, a.code) << "the name ends at the buffer's last character";
  EXPECT_EQ(20 * kFrame, player().source.GetLength());

  p = {};
  // The buffer holds no zero beforehand, so the terminator must come from the command. Index 1 is
  // the joined file, behind the opened one.
  std::memset(p.szFile, 'z', sizeof(p.szFile));
  p.lIndex = 1;
  ASSERT_EQ(1u, Send(MCI_SEGMENT_NEXT, &p).code);
  EXPECT_EQ(path, std::string(p.szFile));
  EXPECT_EQ(0x41414141, p.lFileValue);
}

}  // namespace
