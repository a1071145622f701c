/*
 * Sets up the simulated machine for play tests and tells what was played. SetUp resets the
 * machine, then gives it one wave device and an MJPEG codec. FrameShown names a picture by
 * comparing it with the decoded frames that Picture caches.
 */
#include "ChannelFixture.h"

#include "Kernel/MachineClock.h"
#include "MjpegDecoder.h"
#include "Mm/WaveOut.h"
#include "Testing/JpegCheck.h"
#include "Vfw/InstalledCodecs.h"
#include "WaveAudioOut.h"

namespace ChannelTest {

void PlayTest::SetUp() {
  ReaderTest::SetUp();
  Machine::ResetForTest();
  MmWaveOut::SetDeviceCount(1);
  ASSERT_TRUE(Machine::Vfw::InstallCodec(ICTYPE_VIDEO, kMjpg, Machine::Vfw::kMjpegDrawCodecModule));
}

// Puts back the one device, in case a test changed the count.
void PlayTest::TearDown() { MmWaveOut::SetDeviceCount(1); }

const std::vector<BYTE>& PlayTest::Picture(int number) {
  // Frames are decoded in order up to the one asked for, so the index equals the frame number.
  while (pictures_.size() <= static_cast<size_t>(number)) {
    const WeftixTest::Bytes jpeg = WriterTest::MakeJpegFrame(static_cast<int>(pictures_.size()));
    pictures_.emplace_back();
    EXPECT_EQ(MjpegDecodeResult::Ok, DecodeMjpegFrame(jpeg.data(), jpeg.size(), WriterTest::kWidth,
                                                       WriterTest::kHeight, &pictures_.back()));
  }
  return pictures_[number];
}

int PlayTest::FrameShown(const ShownFrame& shown, int limit) {
  int best = -1;
  double bestPsnr = 0;
  for (int n = 0; n < limit; ++n) {
    const double psnr = LumoTest::Psnr(Picture(n), shown.rgb);
    // The first frame is taken whatever its PSNR, and a tie keeps the lower number; a limit of 0
    // gives -1.
    if (best < 0 || psnr > bestPsnr) {
      best = n;
      bestPsnr = psnr;
    }
  }
  return best;
}

std::vector<BYTE> PlayTest::Played(Player& player) {
  auto* wave = dynamic_cast<CWaveAudioOut*>(player.audio.Output());
  return wave ? MmWaveOut::PlayedData(wave->Handle()) : std::vector<BYTE>{};
}

}  // namespace ChannelTest
