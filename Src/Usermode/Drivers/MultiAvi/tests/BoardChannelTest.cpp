// A capture of our writer played through the channels to a started board: MJPEG material
// chooses the board outputs, and every frame reaches the board model's video output in order.
#include <gtest/gtest.h>

#include "Board/JpegCoder.h"
#include "BoardAudioOut.h"
#include "BoardVideoOut.h"
#include "CachedFile.h"
#include "ChannelPlayer.h"
#include "KivClient.h"
#include "RegEntry.h"
#include "Testing/ScratchDrive.h"
#include "WriterTestSupport.h"

namespace {

constexpr REFERENCE_TIME kFrame = 400000;  // 40 ms

TEST(BoardChannel, AnMjpegCapturePlaysThroughTheBoardOutputs) {
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  LumoTesting::ScratchDrive drive;
  DWORD zero = 0, size = sizeof(zero);
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  constexpr int kFrames = 20;
  WriterTest::CapturePlan plan;
  plan.path = drive.Path("a.avi");
  plan.frames = kFrames;
  ASSERT_EQ(0, WriterTest::WriteCapture(plan).status);

  ChannelTest::Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(plan.path.c_str()));
  ASSERT_TRUE(player.video.Open());
  ASSERT_TRUE(player.audio.Open());
  auto* video = dynamic_cast<CBoardVideoOut*>(player.video.Output());
  ASSERT_NE(nullptr, video);
  EXPECT_NE(nullptr, dynamic_cast<CBoardAudioOut*>(player.audio.Output()));
  board.Board().Output().Clear();

  ASSERT_TRUE(player.PassStart(0, kFrames * kFrame));
  player.PlayToEnd();
  for (int waited = 0; video->Ring().Queued() > 1 && waited < 2000; waited += 10) Sleep(10);
  player.Finish();

  std::vector<std::vector<uint8_t>> shown;
  for (const auto& field : board.Board().Output().Fields())
    if (field.Picture && (shown.empty() || shown.back() != field.Picture->Samples)) shown.push_back(field.Picture->Samples);
  ASSERT_EQ(static_cast<size_t>(kFrames), shown.size());
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> jpeg = WriterTest::MakeJpegFrame(n);
    EXPECT_EQ(SimBoard::JpegCoder::Decode(jpeg.data(), jpeg.size())->Samples, shown[n]) << n;
  }
  EXPECT_EQ(0, video->Ring().Queued()) << "every slot came back";
}

}  // namespace
