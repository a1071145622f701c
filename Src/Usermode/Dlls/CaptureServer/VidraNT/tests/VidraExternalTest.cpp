// A capture a script makes through the server's members, read by ffprobe: the picture size,
// frame rate and audio format it chose. Skips when ffprobe is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KivClient.h"
#include "Testing/ScratchDrive.h"
#include "User/WinBase.h"
#include "VidraScript.h"
#include "WriterTestSupport.h"

namespace {

using VidraTest::Script;

TEST(VidraExternal, AScriptedCaptureHasTheChosenSizeRateAndAudio) {
  // The check runs before the board is started or COM is initialised, so a skipped run leaves
  // nothing to take down.
  if (!WriterTest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  KivTest::StartedBoard board(SimBoard::BoardPreset::TarnPlus, SimBoard::LineSystem::Lines625);
  ASSERT_TRUE(board.Started());
  LumoTesting::ScratchDrive drive;
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(VidraTest::CallExport("DllRegisterServer"), S_OK);
  IDispatch* server = VidraTest::CreateByProgId();
  ASSERT_NE(server, nullptr);
  {
    Script s(server);
    ASSERT_EQ(s.Call("VidraOpen", {0L, 0L}), 0);
    ASSERT_EQ(s.Call("VidraCaptureSetVideoStandard", {0L, 1L}), 0);  // PAL, full width, one field
    // Right and bottom are exclusive edges, so 0 to 768 by 0 to 288 is the whole picture. It
    // follows the standard because setting a standard resets the cropping.
    ASSERT_EQ(s.Call("VidraCaptureSetCropping", {0L, 0L, 768L, 288L}), 0);
    ASSERT_EQ(s.Call("VidraCaptureSetFramerate", {25L, 0L}), 0);
    s.Put("VidraCaptureDataRate", 2500);
    ASSERT_EQ(s.Call("VidraCaptureSetAudioformat", {48000L, 16L, 1L}), 0);
    const std::string path = drive.Path("probe.avi");
    // Each char becomes one UTF-16 unit, which holds only for an ASCII path.
    ASSERT_EQ(s.Call("VidraCaptureSetFilename", {std::u16string(path.begin(), path.end())}), 0);
    s.Put("VidraCaptureTime", 3);
    ASSERT_EQ(s.Call("VidraStartCapture"), 0);
    // The wait outlasts the three-second limit, so the limit and not the moment of the stop sets
    // the number of frames.
    Sleep(3500);
    ASSERT_EQ(s.Call("VidraStopCapture"), 0);
    ASSERT_EQ(s.Call("VidraClose"), 0);
  }
  // The interface has to be released while COM is still initialised.
  server->Release();
  CoUninitialize();
  Machine::Com::ResetForTest();

  // Without -count_frames ffprobe leaves nb_read_frames unset. The flat format names each value by
  // its path, which gives the keys looked up below.
  const auto probe = WriterTest::RunTool("ffprobe -v error -count_frames -show_streams -of flat " +
                                         WriterTest::Quote(drive.Host("probe.avi")));
  ASSERT_EQ(probe.status, 0) << probe.err;
  // ffprobe can exit with 0 after a decoding error, so its error text must be empty too.
  EXPECT_EQ(probe.err, "");
  auto kv = WriterTest::KeyValues(probe.out);
  EXPECT_EQ(kv["streams.stream.0.codec_type"], "video");
  EXPECT_EQ(kv["streams.stream.0.width"], "768");
  EXPECT_EQ(kv["streams.stream.0.height"], "288");
  EXPECT_EQ(kv["streams.stream.0.r_frame_rate"], "25/1");
  // Three seconds at 25 frames a second.
  EXPECT_EQ(kv["streams.stream.0.nb_read_frames"], "75");
  EXPECT_EQ(kv["streams.stream.1.codec_name"], "pcm_s16le");
  EXPECT_EQ(kv["streams.stream.1.sample_rate"], "48000");
  EXPECT_EQ(kv["streams.stream.1.channels"], "1");
}

}  // namespace
