// A capture of our writer played through the channels to a started board: MJPEG material
// chooses the board outputs, and every frame reaches the board model's video output in order.
#include <gtest/gtest.h>

#include "Board/JpegCoder.h"
#include "BoardAudioOut.h"
#include "BoardVideoOut.h"
#include "CachedFile.h"
#include "DvAudioOut.h"
#include "DvOutput.h"
#include "DvVideoOut.h"
#include "ChannelPlayer.h"
#include "KivClient.h"
#include "RegEntry.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

#include <cstring>
#include <fstream>

namespace {

constexpr REFERENCE_TIME kFrame = 400000;  // 40 ms

// A capture of `frames` frames written through the writer front onto `drive`.
std::string WriteCapture(const LumoTesting::ScratchDrive& drive, const std::string& name, int frames) {
  DWORD zero = 0, size = sizeof(zero);
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  WriterTest::CapturePlan plan;
  plan.path = drive.Path(name);
  plan.frames = frames;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_EQ(0, WriterTest::WriteCapture(plan).status);
  return plan.path;
}

// Gives the offset of the first match at any byte position, or npos. Adding 4 to i, rather than
// subtracting it from the size, keeps the bound right for inputs under four bytes.
size_t Find(const std::vector<uint8_t>& bytes, const char* fourcc) {
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], fourcc, 4) == 0) return i;
  return std::string::npos;
}

TEST(BoardChannel, AnMjpegCapturePlaysThroughTheBoardOutputs) {
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  LumoTesting::ScratchDrive drive;
  constexpr int kFrames = 20;
  const std::string path = WriteCapture(drive, "a.avi", kFrames);

  ChannelTest::Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(path.c_str()));
  ASSERT_TRUE(player.video.Open());
  ASSERT_TRUE(player.audio.Open());
  // The cast shows which output the channel chose; the ring is also needed below to see when the
  // slots drain.
  auto* video = dynamic_cast<CBoardVideoOut*>(player.video.Output());
  ASSERT_NE(nullptr, video);
  EXPECT_NE(nullptr, dynamic_cast<CBoardAudioOut*>(player.audio.Output()));
  // Fields put out before the play must not count as shown frames.
  board.Board().Output().Clear();

  // The range is in 100 ns units: 20 frames of 400000 end at 8000000, or 0.8 seconds.
  ASSERT_TRUE(player.PassStart(0, kFrames * kFrame));
  player.PlayToEnd();
  // Waits for one queued slot, not none, since the board keeps the frame it is showing until it
  // stops. Finish must bring that last one back, as the final check expects. The wait gives up
  // after 2000 ms.
  for (int waited = 0; video->Ring().Queued() > 1 && waited < 2000; waited += 10) Sleep(10);
  player.Finish();

  std::vector<std::vector<uint8_t>> shown;
  // A frame stays up for several fields, so runs of equal pictures collapse into one entry. Fields
  // without a picture are passed over. This relies on neighbouring frames of the capture having
  // different pictures.
  for (const auto& field : board.Board().Output().Fields())
    if (field.Picture && (shown.empty() || shown.back() != field.Picture->Samples)) shown.push_back(field.Picture->Samples);
  // Fatal, because the loop below indexes shown up to kFrames.
  ASSERT_EQ(static_cast<size_t>(kFrames), shown.size());
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> jpeg = WriterTest::MakeJpegFrame(n);
    // The expected picture is decoded from the same JPEG frame by the board model's own coder, so
    // the samples can be compared exactly.
    EXPECT_EQ(SimBoard::JpegCoder::Decode(jpeg.data(), jpeg.size())->Samples, shown[n]) << n;
  }
  EXPECT_EQ(0, video->Ring().Queued()) << "every slot came back";
}

// The video channel puts the frames' compression into a stream header without a handler, and
// the audio channel follows that handler to the DV audio output.
TEST(BoardChannel, DvFramesWithoutAHandlerChooseTheDvOutputs) {
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  SimDv::DvOutput::Instance().SetPresent(true);
  LumoTesting::ScratchDrive drive;
  WriteCapture(drive, "a.avi", 5);
  std::vector<uint8_t> file = WriterTest::ReadHostFile(drive.Host("a.avi"));
  const size_t strh = Find(file, "strh"), strf = Find(file, "strf");
  ASSERT_NE(std::string::npos, strh);
  ASSERT_NE(std::string::npos, strf);
  // Find returns the first match, so this makes sure the patched header is the video stream's. The
  // chunk's name and size take 8 bytes; the type follows at 8 and the handler at 12.
  ASSERT_EQ(0, std::memcmp(&file[strh + 8], "vids", 4));
  std::memset(&file[strh + 12], 0, 4);          // fccHandler
  // The format chunk also has 8 bytes before its data, and biCompression lies 16 bytes into the
  // BITMAPINFOHEADER. Both patches overwrite four bytes in place, so no chunk size or offset
  // changes.
  std::memcpy(&file[strf + 8 + 16], "dvsd", 4);  // biCompression
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // source opens it.
  std::ofstream(drive.Host("dv.avi"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                static_cast<std::streamsize>(file.size()));

  ChannelTest::Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("dv.avi").c_str()));
  ASSERT_TRUE(player.video.Open());
  EXPECT_TRUE(player.video.IsDv());
  EXPECT_NE(nullptr, dynamic_cast<CDvVideoOut*>(player.video.Output()));
  // The file holds 0 in this field, so the value seen here was filled in when the video channel
  // opened. The audio channel has to be opened after that.
  EXPECT_EQ(MAKEFOURCC('d', 'v', 's', 'd'), player.source.StreamHead(AviFcc::Vids)->fccHandler);
  ASSERT_TRUE(player.audio.Open());
  EXPECT_NE(nullptr, dynamic_cast<CDvAudioOut*>(player.audio.Output()));
}

}  // namespace
