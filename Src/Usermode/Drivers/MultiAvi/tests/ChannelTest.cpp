// The audio and video channels driven as the worker thread drives them, over captures written
// by our capture file writer: frames at the draw codec's frame store in order and in time,
// every audio byte at the wave-out device, catching up after a stall, reverse play, muting,
// and files the channels refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "ChannelFixture.h"
#include "Mm/WaveOut.h"
#include "User/VersionApi.h"
#include "Vfw/InstalledCodecs.h"
#include "WaveAudioOut.h"

namespace {

using ChannelTest::kFrame;
using ChannelTest::kMjpg;
using ChannelTest::Player;
using ChannelTest::ShownFrame;
using WeftixTest::Bytes;

class ChannelPlayTest : public ChannelTest::PlayTest {};

TEST_F(ChannelPlayTest, ACapturePlaysToTheDrawCodecAndWaveOutInTime) {
  constexpr int kFrames = 40;
  const WriterTest::CaptureResult written = Write("a.avi", kFrames);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  ASSERT_TRUE(player.video.Open());
  ASSERT_TRUE(player.audio.Open());
  EXPECT_NE(nullptr, dynamic_cast<CWaveAudioOut*>(player.audio.Output())) << "no board: audio goes to wave-out";
  EXPECT_EQ(kMjpg, player.video.Compression());

  // The range ends at 40 * 400000 = 16000000 units, 1.6 s of machine time, so PlayToEnd really
  // lasts that long.
  ASSERT_TRUE(player.PassStart(0, kFrames * kFrame));
  player.PlayToEnd();
  DWORD drawn = 0, skipped = 0;
  ASSERT_TRUE(player.video.GetFrameCounts(&drawn, &skipped));
  player.Finish();

  const std::vector<ShownFrame>& shown = player.Shown();
  ASSERT_EQ(static_cast<size_t>(kFrames), shown.size());
  EXPECT_EQ(static_cast<DWORD>(kFrames), drawn);
  EXPECT_EQ(0u, skipped);
  for (int n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(n, shown[n].time);
    EXPECT_EQ(n, FrameShown(shown[n], kFrames));
    // Shown before its time, but no more than the lead (and the first frames at once).
    EXPECT_LE(shown[n].position, n * kFrame);
    if (n > 2) {
      // Frame 20 is due at 8000000 and may appear no earlier than 3600000 less kCatchUpLag: 400 ms
      // and one frame period are taken off as well. The first three frames are exempt because
      // PassStart pumps them while the position still stands at the start.
      EXPECT_GE(shown[n].position, n * kFrame - CVideoChannel::kCatchUpLag - 400 * 10000 - kFrame);
    }
  }
  EXPECT_EQ(WriterTest::MakeTone(written.audioSampleFrames), Played(player)) << "every audio byte once, in order";
}

TEST_F(ChannelPlayTest, VideoBehindThePositionSkipsFramesToCatchUp) {
  constexpr int kFrames = 60;
  Write("a.avi", kFrames, -1, 0, /*audio=*/false);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  ASSERT_TRUE(player.video.Open());
  EXPECT_FALSE(player.audio.Open()) << "a file without audio opens no audio output";
  ASSERT_TRUE(player.PassStart(0, kFrames * kFrame));
  // PassStart has already taken the start tick, so the first cycle finds the position at 10000000,
  // which is 25 frames into the range.
  player.Stall(1000);  // the worker held up for a second
  player.PlayToEnd();
  DWORD drawn = 0, skipped = 0;
  ASSERT_TRUE(player.video.GetFrameCounts(&drawn, &skipped));
  player.Finish();

  EXPECT_GT(skipped, 0u);
  // Skipping happens in whole groups, so a remainder would mean that a catch-up was cut short or
  // counted wrongly.
  EXPECT_EQ(0u, skipped % CVideoChannel::kSkippedPerCatchUp);
  EXPECT_EQ(static_cast<DWORD>(kFrames), drawn + skipped) << "every frame drawn or skipped, none twice";
  const std::vector<ShownFrame>& shown = player.Shown();
  ASSERT_EQ(drawn, shown.size());
  // A frame drawn late takes the place of the two skipped after it.
  int previous = -1;
  LONG previousTime = -1;
  for (const ShownFrame& s : shown) {
    const int n = FrameShown(s, kFrames);
    EXPECT_GT(n, previous);
    EXPECT_GT(s.time, previousTime);
    // With two skipped per catch-up, picture 10 carries time 10 when drawn on schedule and time 12
    // when drawn late. Both sequences must still rise strictly, so no picture is repeated and the
    // codec's time never steps back.
    EXPECT_TRUE(s.time == n || s.time == n + static_cast<LONG>(CVideoChannel::kSkippedPerCatchUp)) << n;
    previous = n;
    previousTime = s.time;
  }
}

TEST_F(ChannelPlayTest, ReversePlayShowsFramesBackwardsWithoutAudio) {
  Write("a.avi", 20);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  ASSERT_TRUE(player.video.Open());
  ASSERT_TRUE(player.audio.Open());
  // PassStart sets the position but does not seek the source, so a pass that begins anywhere but
  // at the start of the file needs this first.
  player.SeekTo(15 * kFrame);
  ASSERT_TRUE(player.PassStart(15 * kFrame, 5 * kFrame));
  player.PlayToEnd();
  player.Finish();

  const std::vector<ShownFrame>& shown = player.Shown();
  // The range from 15 down to 5 holds ten frames, 14 to 5. Frame 15 begins exactly at the starting
  // position and lies outside it.
  ASSERT_EQ(10u, shown.size());
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(14 - static_cast<int>(i), FrameShown(shown[i], 20)) << i;
  EXPECT_TRUE(Played(player).empty()) << "in reverse play no audio is written";
}

TEST_F(ChannelPlayTest, ASwitchedOffAudioStreamFlowsSilentlyAndGetsItsVolumeBack) {
  Write("a.avi", 30);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  ASSERT_TRUE(player.audio.Open());
  // The device handle lets the test read the real wave-out volume next to the one the channel
  // reports; the two differ while the stream is off.
  HWAVEOUT wave = dynamic_cast<CWaveAudioOut*>(player.audio.Output())->Handle();
  // The high word is the right channel and the low word the left, so the unequal halves would also
  // reveal swapped channels.
  ASSERT_TRUE(player.audio.SetVolume(0x80004000, FALSE));
  // Switched off before PassStart, so that the prefill already runs muted and the volume can be
  // read before any playing.
  player.source.__SetStream(AviFcc::Auds, FALSE);
  ASSERT_TRUE(player.PassStart(0, 30 * kFrame));
  DWORD volume = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetVolume(wave, &volume));
  EXPECT_EQ(0u, volume) << "muted";
  EXPECT_GT(player.source.GetPosition(AviFcc::Auds), 0) << "samples keep flowing";
  ASSERT_TRUE(player.audio.GetVolume(&volume, FALSE));
  EXPECT_EQ(0x80004000u, volume) << "the volume kept while muted";

  // Switched on again between prefill and play; the device must have its volume back by the time
  // the range ends, and it is read before Finish resets the output.
  player.source.__SetStream(AviFcc::Auds, TRUE);
  player.PlayToEnd();
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetVolume(wave, &volume));
  EXPECT_EQ(0x80004000u, volume) << "restored";
  player.Finish();
}

TEST_F(ChannelPlayTest, AFileWithoutAFramePeriodIsRefused) {
  Write("a.avi", 10);
  Bytes file = Load("a.avi");
  const size_t avih = WeftixTest::Find(file, "avih");
  ASSERT_NE(std::string::npos, avih);
  // The chunk's data starts 8 bytes after its name, past the four-character code and the four-byte
  // size, and the frame period is its first field.
  std::memset(&file[avih + 8], 0, 4);  // dwMicroSecPerFrame
  Store("zero.avi", file);
  Player player;
  // The reader itself accepts the file; the refusal has to come from the channels.
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("zero.avi").c_str()));
  EXPECT_FALSE(player.video.Open());
  EXPECT_FALSE(player.audio.Open()) << "its audio alone is not played either";
  EXPECT_FALSE(player.video.IsOpen());
  EXPECT_FALSE(player.audio.IsOpen());
  CRefTime time;
  EXPECT_FALSE(player.video.GetTime(&time));
  // Calls on a channel that never opened must fail quietly, since Player pumps both channels
  // without asking whether they are open.
  EXPECT_FALSE(player.video.Pump());
}

TEST_F(ChannelPlayTest, TheVideoChannelOpensNothingWithoutACodecOrBoard) {
  Write("a.avi", 10);
  Machine::Vfw::RemoveCodec(ICTYPE_VIDEO, kMjpg);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  EXPECT_FALSE(player.video.Open());
  EXPECT_FALSE(player.video.ShowFrame(FALSE));
  EXPECT_EQ(0u, player.video.Compression());
  // The file does have audio, so the missing device is what leaves the audio channel nothing to
  // open. The check is an EXPECT so that a failure still reaches the line restoring the device
  // count.
  MmWaveOut::SetDeviceCount(0);
  EXPECT_FALSE(player.audio.Open());
  MmWaveOut::SetDeviceCount(1);
}

TEST_F(ChannelPlayTest, AStillFrameIsShownAtThePosition) {
  Write("a.avi", 20, -1, 0, /*audio=*/false);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  ASSERT_TRUE(player.video.Open());
  // Position 3000000 lies in the middle of frame 7, which covers 2800000 to 3200000, so rounding
  // up would show frame 8 instead.
  player.SeekTo(7 * kFrame + kFrame / 2);
  ASSERT_TRUE(player.video.ShowFrame(FALSE));
  ASSERT_EQ(1u, Machine::Vfw::DrawnFrameCount());
  // No pump ran, so Player collected nothing and the picture is taken straight from the store.
  ShownFrame still{0, 0, Machine::Vfw::DrawnFrames().back().Rgb};
  EXPECT_EQ(7, FrameShown(still, 20));
}

TEST_F(ChannelPlayTest, TheOverlayWindowGoesInAsEachFamilyKeepsIt) {
  Write("a.avi", 5, -1, 0, /*audio=*/false);
  Player player;
  ASSERT_EQ(WFX_OK, player.source.Open(drive.Path("a.avi").c_str()));
  // Wider than 16 bits on purpose: its low word is 0x5150, which shows whether a handle was cut.
  HWND window = reinterpret_cast<HWND>(0x15150);
  EXPECT_FALSE(player.video.SetWindow(&window)) << "no output open";
  ASSERT_TRUE(player.video.Open());
  // SetWindow exchanges handles: the new one goes in and the previous one comes back in the same
  // variable.
  ASSERT_TRUE(player.video.SetWindow(&window));
  HWND previous = reinterpret_cast<HWND>(0x2222);
  ASSERT_TRUE(player.video.SetWindow(&previous));
  EXPECT_EQ(reinterpret_cast<HWND>(0x15150), previous) << "on NT the handle goes in and comes out as it is";

  UserVersion::SetVersion(4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS);
  window = reinterpret_cast<HWND>(0x15150);
  ASSERT_TRUE(player.video.SetWindow(&window));
  EXPECT_EQ(reinterpret_cast<HWND>(0x2222), window);
  previous = nullptr;
  ASSERT_TRUE(player.video.SetWindow(&previous));
  // 0x15150 went in two calls earlier and only its low 16 bits come back.
  EXPECT_EQ(reinterpret_cast<HWND>(0x5150), previous) << "on 95/98 the codec keeps the 16-bit handle";
  UserVersion::ResetVersion();

  RECT screen{0, 0, 10, 10};
  // Player hands out a null window DC, so Begin succeeds while DrawWindow must still refuse.
  ASSERT_TRUE(player.video.Begin());
  EXPECT_FALSE(player.video.DrawWindow(&screen, TRUE, FALSE)) << "no window context was handed to the output";
}

}  // namespace
