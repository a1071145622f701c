/*
 * Runs a CWaveAudioOut through open, write, restart and close, then compares what the wave device
 * played with what was written. The fixture starts each test with one device and a closed output.
 * Sample hands out buffers whose bytes continue one running count, so AllSampleData, their
 * concatenation, is the exact stream that PlayedData must return. Tests let headers play out with
 * SleepMs between writes, and the sleep lengths follow from 26,460 bytes lasting 300 ms.
 */
#include "WaveAudioOut.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Testing/WaveFixture.h"

namespace {

// Answers 0 to each call and records nothing, so the tests judge the output by its results and the
// played data alone.
class FakeHost : public COutputHost {
 public:
  long LockData(BUFFERHDR*) override { return 0; }
  long Unlock(BUFFERHDR*) override { return 0; }
  int Signal() override { return 0; }
};

// 300 ms headers of 26,460 bytes.
constexpr DWORD kHeaderBytes = 26460;

using Testing::SleepMs;

class WaveAudioOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    MmWaveOut::SetDeviceCount(1);
  }
  void TearDown() override {
    if (out_.IsOpen()) out_.Close();
    MmWaveOut::SetDeviceCount(1);
  }
  long OpenPcm() {
    WAVEFORMATEX f = Testing::Pcm22kStereo();
    return out_.Open(&f, 0, 0, 0);
  }
  // A sample of `bytes` bytes whose values go on from the previous sample's, so a byte played
  // twice or lost shows in the played data.
  BUFFERHDR* Sample(DWORD bytes) {
    // Growing data_ moves the inner vectors without moving their bytes, so the pData of earlier
    // samples stays valid; the headers keep their address through unique_ptr.
    data_.emplace_back(bytes);
    // The start value wraps at 256: after one sample of 26,460 bytes the next begins at 92.
    std::iota(data_.back().begin(), data_.back().end(), static_cast<BYTE>(total_));
    total_ += bytes;
    samples_.push_back(std::make_unique<BUFFERHDR>());
    BUFFERHDR* s = samples_.back().get();
    s->cbSize = sizeof(BUFFERHDR);
    s->pData = data_.back().data();
    s->cbBuffer = s->dwLength = static_cast<LONG>(bytes);
    return s;
  }
  std::vector<BYTE> AllSampleData() const {
    std::vector<BYTE> all;
    for (const auto& d : data_) all.insert(all.end(), d.begin(), d.end());
    return all;
  }
  // Declared before out_, which takes its address, and therefore destroyed after it.
  FakeHost host_;
  CWaveAudioOut out_{&host_};
  std::vector<std::vector<BYTE>> data_;
  std::vector<std::unique_ptr<BUFFERHDR>> samples_;
  size_t total_ = 0;
};

TEST_F(WaveAudioOutTest, OpensDeviceZeroOnlyWhenItIsTheOnlyOne) {
  struct Case {
    UINT devices;
    long open;
    UINT requested;
  } cases[] = {{0, AUDIOOUT_NODEVICE, 0}, {1, 0, 0}, {2, 0, WAVE_MAPPER}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    MmWaveOut::SetDeviceCount(c.devices);
    EXPECT_EQ(c.devices != 0, out_.IsAvailable());
    ASSERT_EQ(c.open, OpenPcm());
    if (c.open != 0) {
      EXPECT_FALSE(out_.IsOpen());
      continue;
    }
    EXPECT_EQ(c.requested, MmWaveOut::RequestedDevice(out_.Handle()));
    EXPECT_EQ(kHeaderBytes, out_.HeaderBytes());
    EXPECT_EQ(0, out_.Close());
    EXPECT_FALSE(out_.IsOpen());
  }
}

TEST_F(WaveAudioOutTest, RefusesAZeroBlockAlign) {
  WAVEFORMATEX f = Testing::Pcm22kStereo();
  f.nBlockAlign = 0;
  EXPECT_EQ(static_cast<long>(WAVERR_BADFORMAT), out_.Open(&f, 0, 0, 0));
  EXPECT_FALSE(out_.IsOpen());
  EXPECT_EQ(AUDIOOUT_NODEVICE, out_.Write(Sample(16), TRUE));
}

TEST_F(WaveAudioOutTest, ASampleLargerThanAHeaderGoesOnInTheNext) {
  ASSERT_EQ(0, OpenPcm());
  HWAVEOUT h = out_.Handle();
  ASSERT_EQ(0, out_.Write(Sample(30000), TRUE));
  EXPECT_EQ(2u, out_.CurrentHeader()) << "26,460 bytes sent, the other 3,540 sent as fewer than 2 were queued";
  // 30,000 bytes last about 340 ms at 88,200 bytes a second.
  SleepMs(350);
  EXPECT_EQ(AllSampleData(), MmWaveOut::PlayedData(h));

  BUFFERHDR empty{};
  empty.dwLength = 4;
  EXPECT_EQ(AUDIOOUT_NODATA, out_.Write(&empty, TRUE));
}

TEST_F(WaveAudioOutTest, APartlyTakenSampleGoesOnWhereItStopped) {
  ASSERT_EQ(0, OpenPcm());
  HWAVEOUT h = out_.Handle();
  // Stops one short of kHeaderCount, which leaves a single header free for the big sample.
  for (DWORD i = 0; i + 1 < CWaveAudioOut::kHeaderCount; ++i) ASSERT_EQ(0, out_.Write(Sample(kHeaderBytes), TRUE));
  // The last free header takes 26,460 bytes; the next one is still playing.
  BUFFERHDR* big = Sample(30000);
  ASSERT_EQ(AUDIOOUT_NOMEM, out_.Write(big, TRUE));
  EXPECT_EQ(AUDIOOUT_NOMEM, out_.Write(big, TRUE)) << "still no free header";
  SleepMs(310);  // the first header comes back
  ASSERT_EQ(0, out_.Write(big, TRUE));
  // The 3,540 bytes left of the big sample and these 100 make only 3,640 of 26,460, yet with FALSE
  // they are expected to play without a Restart.
  ASSERT_EQ(0, out_.Write(Sample(100), FALSE));
  SleepMs(14 * 300);
  EXPECT_EQ(AllSampleData(), MmWaveOut::PlayedData(h));
}

TEST_F(WaveAudioOutTest, FillWaitsForMoreUntilTheHeaderIsNearlyFull) {
  ASSERT_EQ(0, OpenPcm());
  HWAVEOUT h = out_.Handle();
  ASSERT_EQ(0, out_.Write(Sample(kHeaderBytes), TRUE));
  ASSERT_EQ(0, out_.Write(Sample(kHeaderBytes), TRUE));
  ASSERT_EQ(0, out_.Write(Sample(1000), TRUE));
  EXPECT_EQ(2u, out_.CurrentHeader()) << "two queued: the part-filled header waits";
  ASSERT_EQ(0, out_.Restart());
  // Two full headers need 600 ms, so nothing is queued any more at the second Restart.
  SleepMs(700);
  EXPECT_EQ(2 * kHeaderBytes, MmWaveOut::PlayedData(h).size()) << "Restart with headers queued sends nothing";
  ASSERT_EQ(0, out_.Restart());
  SleepMs(100);
  EXPECT_EQ(AllSampleData(), MmWaveOut::PlayedData(h)) << "Restart with nothing queued sends the part-filled header";
}

TEST_F(WaveAudioOutTest, CloseWithHeadersInFlightReturnsThemAll) {
  ASSERT_EQ(0, OpenPcm());
  HWAVEOUT h = out_.Handle();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, out_.Write(Sample(kHeaderBytes), TRUE));
  // Five headers last 1,500 ms, so after 100 ms the first is still playing and the others wait
  // behind it.
  SleepMs(100);
  EXPECT_EQ(0, out_.Close());
  EXPECT_FALSE(out_.IsOpen());
  MMTIME t{};
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutGetPosition(h, &t, sizeof(t))) << "the device was closed";
}

}  // namespace
