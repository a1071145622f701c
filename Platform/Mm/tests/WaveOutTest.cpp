/*
 * Exercises wave output by opening devices, queueing headers of known bytes and letting time pass
 * between checks. A callback collects the device's messages and finished headers, which the tests
 * compare with the position, the header flags and the bytes the device reports as played. The
 * expected values follow from the byte rate: 8,820 bytes take 100 ms, so each sleep is chosen to
 * land clearly before or after the end of a header. A header must be prepared before it is written
 * and can be released only once it has been handed back.
 */
#include "Mm/WaveOut.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Testing/WaveFixture.h"

namespace {

// 8,820 bytes play in 100 ms.
constexpr DWORD kTenthOfASecond = 8820;

struct Done {
  std::vector<UINT> messages;
  std::vector<WAVEHDR*> headers;
};

// The instance value is the address of the fixture's done_, given to waveOutOpen. Headers are kept
// only for WOM_DONE, where param1 is the finished header, so their order is the order of
// completion.
void CALLBACK Record(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto* done = reinterpret_cast<Done*>(instance);
  done->messages.push_back(msg);
  if (msg == WOM_DONE) done->headers.push_back(reinterpret_cast<WAVEHDR*>(param1));
}

using Testing::SleepMs;

class WaveOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine::ResetForTest();
    MmWaveOut::SetDeviceCount(1);
  }
  void TearDown() override { MmWaveOut::SetDeviceCount(1); }

  HWAVEOUT Open(UINT device = 0) {
    WAVEFORMATEX f = Testing::Pcm22kStereo();
    HWAVEOUT h = nullptr;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, device, &f, reinterpret_cast<DWORD_PTR>(&Record),
                                            reinterpret_cast<DWORD_PTR>(&done_), CALLBACK_FUNCTION));
    return h;
  }
  // A prepared header of `bytes` bytes counting up from `first`.
  WAVEHDR* Header(HWAVEOUT h, DWORD bytes, BYTE first) {
    // Growing data_ moves the inner vectors but not their heap storage, so the lpData of earlier
    // headers stays valid.
    data_.emplace_back(bytes);
    // Bytes wrap after 255: starting from 7, the byte at offset 249 is 0 again.
    std::iota(data_.back().begin(), data_.back().end(), first);
    // Allocated one by one so that a header's address does not change when the list grows; the
    // device and the recorded results both refer to headers by pointer.
    headers_.push_back(std::make_unique<WAVEHDR>());
    WAVEHDR* hdr = headers_.back().get();
    hdr->lpData = reinterpret_cast<LPSTR>(data_.back().data());
    hdr->dwBufferLength = bytes;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)));
    return hdr;
  }
  DWORD Bytes(HWAVEOUT h) {
    MMTIME t{};
    t.wType = TIME_BYTES;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(h, &t, sizeof(t)));
    return t.u.cb;
  }

  Done done_;
  std::vector<std::vector<BYTE>> data_;
  std::vector<std::unique_ptr<WAVEHDR>> headers_;
};

TEST_F(WaveOutTest, DeviceCountDecidesWhatOpens) {
  // Without devices even the mapper answers MMSYSERR_NODRIVER. With one device, id 1 is just past
  // the end and is a bad id instead.
  struct Case {
    UINT devices;
    UINT id;
    MMRESULT open;
  } cases[] = {
      {0, 0, MMSYSERR_NODRIVER}, {0, WAVE_MAPPER, MMSYSERR_NODRIVER}, {1, 0, MMSYSERR_NOERROR},
      {1, 1, MMSYSERR_BADDEVICEID}, {2, 1, MMSYSERR_NOERROR},         {2, WAVE_MAPPER, MMSYSERR_NOERROR},
  };
  WAVEFORMATEX f = Testing::Pcm22kStereo();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.devices << " devices, id " << c.id);
    MmWaveOut::SetDeviceCount(c.devices);
    EXPECT_EQ(c.devices, waveOutGetNumDevs());
    WAVEOUTCAPS caps{};
    EXPECT_EQ(c.devices == 0 ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR, waveOutGetDevCaps(0, &caps, sizeof(caps)));
    HWAVEOUT h = nullptr;
    ASSERT_EQ(c.open, waveOutOpen(&h, c.id, &f, 0, 0, CALLBACK_NULL));
    if (c.open != MMSYSERR_NOERROR) continue;
    // For WAVE_MAPPER this expects the mapper id itself, not the number of the device it stands
    // for.
    EXPECT_EQ(c.id, MmWaveOut::RequestedDevice(h));
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  }
}

TEST_F(WaveOutTest, RefusesFormatsItCannotPlay) {
  // Each format is valid except for one field, so each refusal can be traced to that field.
  WAVEFORMATEX nonPcm = Testing::Pcm22kStereo();
  nonPcm.wFormatTag = 0x55;
  WAVEFORMATEX noBlock = Testing::Pcm22kStereo();
  noBlock.nBlockAlign = 0;
  WAVEFORMATEX noRate = Testing::Pcm22kStereo();
  noRate.nAvgBytesPerSec = 0;
  for (const WAVEFORMATEX* f : {&nonPcm, &noBlock, &noRate}) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(WAVERR_BADFORMAT, waveOutOpen(&h, 0, f, 0, 0, CALLBACK_NULL));
    EXPECT_EQ(nullptr, h);
  }
}

TEST_F(WaveOutTest, PlaysHeadersInOrderAtTheByteRate) {
  HWAVEOUT h = Open();
  WAVEHDR* a = Header(h, kTenthOfASecond, 0);
  // Starts at 7 instead of 0 so that swapped or repeated buffers would show in the played data.
  WAVEHDR* b = Header(h, kTenthOfASecond, 7);
  EXPECT_EQ(WOM_OPEN, done_.messages.at(0));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, a, sizeof(WAVEHDR)));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, b, sizeof(WAVEHDR)));
  EXPECT_EQ(WHDR_PREPARED | WHDR_INQUEUE, a->dwFlags);

  SleepMs(50);
  // 50 ms at 88,200 bytes per second is 4,410 bytes; the margin of 100 is a little over 1 ms.
  EXPECT_NEAR(kTenthOfASecond / 2, Bytes(h), 100);
  EXPECT_TRUE(done_.headers.empty());
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutUnprepareHeader(h, a, sizeof(WAVEHDR)));
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutClose(h));

  // 110 ms in total: the first header ended at 100 ms and the second has just begun.
  SleepMs(60);
  EXPECT_EQ(std::vector<WAVEHDR*>{a}, done_.headers);
  EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, a->dwFlags);

  SleepMs(100);
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b}), done_.headers);
  // At 210 ms both headers are finished, and the position stays at the 17,640 bytes played. With 4
  // bytes per stereo sample that is 4,410 samples, or 200 ms.
  EXPECT_EQ(2 * kTenthOfASecond, Bytes(h));
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  waveOutGetPosition(h, &t, sizeof(t));
  EXPECT_EQ(2 * kTenthOfASecond / 4, t.u.sample);
  t.wType = TIME_MS;
  waveOutGetPosition(h, &t, sizeof(t));
  EXPECT_EQ(200u, t.u.ms);

  std::vector<BYTE> expected = data_[0];
  expected.insert(expected.end(), data_[1].begin(), data_[1].end());
  EXPECT_EQ(expected, MmWaveOut::PlayedData(h));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, a, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  EXPECT_EQ(WOM_CLOSE, done_.messages.back());
}

TEST_F(WaveOutTest, PauseHoldsThePositionAndRestartGoesOn) {
  HWAVEOUT h = Open();
  WAVEHDR* a = Header(h, kTenthOfASecond, 0);
  waveOutWrite(h, a, sizeof(WAVEHDR));
  SleepMs(40);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutPause(h));
  DWORD held = Bytes(h);
  // Five times the length of the header, so a device that kept running while paused would
  // certainly have finished it.
  SleepMs(500);
  EXPECT_EQ(held, Bytes(h));
  EXPECT_TRUE(done_.headers.empty());

  ASSERT_EQ(MMSYSERR_NOERROR, waveOutRestart(h));
  SleepMs(50);
  EXPECT_TRUE(done_.headers.empty()) << "only 90 of its 100 ms have played";
  // 40 ms before the pause plus 50 and 20 after it make 110 ms, past the header's end.
  SleepMs(20);
  EXPECT_EQ(std::vector<WAVEHDR*>{a}, done_.headers);
  EXPECT_EQ(data_[0], MmWaveOut::PlayedData(h));
  waveOutClose(h);
}

TEST_F(WaveOutTest, ResetHandsEveryHeaderBackAndRewinds) {
  HWAVEOUT h = Open();
  WAVEHDR* a = Header(h, kTenthOfASecond, 0);
  WAVEHDR* b = Header(h, kTenthOfASecond, 0);
  WAVEHDR* c = Header(h, kTenthOfASecond, 0);
  for (WAVEHDR* hdr : {a, b, c}) waveOutWrite(h, hdr, sizeof(WAVEHDR));
  // One header is finished, the second is half played and the third has not started, so the reset
  // has to return two headers, in queue order.
  SleepMs(150);
  waveOutPause(h);  // a paused device hands its headers back too
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
  EXPECT_EQ((std::vector<WAVEHDR*>{a, b, c}), done_.headers);
  for (WAVEHDR* hdr : {a, b, c}) EXPECT_EQ(WHDR_PREPARED | WHDR_DONE, hdr->dwFlags);
  EXPECT_EQ(0u, Bytes(h));
  // The reset rewinds the position but keeps the record of what was played: 150 ms, or 13,230
  // bytes.
  EXPECT_NEAR(kTenthOfASecond * 3 / 2, MmWaveOut::PlayedData(h).size(), 100);

  // Nothing more comes from the cancelled play, and the device plays again after a reset.
  SleepMs(300);
  EXPECT_EQ(3u, done_.headers.size());
  // The header is still marked prepared after the reset, so it can be written again without
  // another prepare call.
  waveOutWrite(h, a, sizeof(WAVEHDR));
  SleepMs(110);
  EXPECT_EQ(4u, done_.headers.size());
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
}

TEST_F(WaveOutTest, HeaderRulesAndStaleHandles) {
  HWAVEOUT h = Open();
  BYTE data[16] = {};
  WAVEHDR raw{};
  raw.lpData = reinterpret_cast<LPSTR>(data);
  raw.dwBufferLength = sizeof(data);
  EXPECT_EQ(WAVERR_UNPREPARED, waveOutWrite(h, &raw, sizeof(raw)));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutPrepareHeader(h, &raw, sizeof(raw) - 1));
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  // The handle was closed just above, so the call must fail on the handle before the header's
  // missing preparation matters.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutWrite(h, &raw, sizeof(raw)));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutClose(h));
}

}  // namespace
