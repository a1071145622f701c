// Continuous capture through the library on a board the Plug and Play manager started, used
// as the capture server uses it: 'vids' and 'auds' with callbacks, 'IVID' and 'IAUD' without,
// buffers added again as they come back, ten simulated seconds.
#include <gtest/gtest.h>

#include <cstring>

#include "Board/AudioCodec.h"
#include "Board/JpegCoder.h"
#include "Board/TestPattern.h"
#include "KivClient.h"
#include "User/WinBase.h"

namespace {

using KivTest::Done;
using KivTest::StreamClient;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;

constexpr DWORD kCaptureMs = 10000;
constexpr size_t kVideoBuffers = 15;
constexpr size_t kAudioBuffers = 10;

struct CaptureRow {
  const char* Name;
  BoardPreset Preset;
  LineSystem Lines;
  ULONGLONG FramePeriod;  // 100 ns
};

class KivCapture : public ::testing::TestWithParam<CaptureRow> {};


int STDMETHODCALLTYPE DriverCallback(void*, DWORD message, DWORD user, DWORD, DWORD) {
  ++*reinterpret_cast<int*>(static_cast<uintptr_t>(user));
  return message == KIV_MSG_DRIVER_STARTED || message == KIV_MSG_DRIVER_STOPPED ? 1 : 0;
}

// Zero crossings of one channel of 16-bit stereo, per second.
double CrossingsPerSecond(const std::vector<BYTE>& data, int channel, DWORD rate) {
  int crossings = 0;
  int16_t last = 0;
  size_t frames = 0;
  for (size_t at = static_cast<size_t>(channel) * 2; at + 1 < data.size(); at += 4, ++frames) {
    const auto v = static_cast<int16_t>(data[at] | data[at + 1] << 8);
    if (frames && ((last < 0) != (v < 0))) ++crossings;
    last = v;
  }
  return frames ? crossings * static_cast<double>(rate) / frames : 0;
}

TEST_P(KivCapture, TenSecondsReturnEveryBufferOnceInOrderWithFieldsAudioAndFrameTimes) {
  const CaptureRow row = GetParam();
  KivTest::StartedBoard board(row.Preset, row.Lines);
  ASSERT_TRUE(board.Started());
  int driverMessages = 0;
  CKIVDriver driver;
  EXPECT_EQ(driver.m_dwVersion, 524u);
  ASSERT_EQ(driver.Open(KIV_WORK_CAPTURE, DriverCallback, static_cast<DWORD>(reinterpret_cast<uintptr_t>(&driverMessages))), 0);
  EXPECT_NE(driver.m_hDriver, 0u);

  auto caps = KivRecord<KivCaps>(KIV_CAPS);
  caps.lIn = -1;
  ASSERT_EQ(driver.GetState(&caps.head), 0);
  EXPECT_EQ(caps.dwCaps & KIV_CAPS_MODEL_MASK, KIV_MODEL_TARN_PLUS);
  EXPECT_NE(caps.dwCaps & KIV_CAPS_AUDIO_MASK, 0u);

  // The clients outlive the streams, which hand back what they still hold when they close.
  StreamClient video(kVideoBuffers, 0x60000);
  StreamClient audio(kAudioBuffers, 44100 * 4 / 2);
  CKIVStream vids, ivid, auds, iaud;
  const bool ntsc = row.Lines == LineSystem::Lines525;
  ASSERT_EQ(ivid.Open(&driver, KIV_STREAM_IVID, nullptr, nullptr, 0), 0);
  auto vhpr = KivRecord<KivVideoHardware>(KIV_VHPR);
  ASSERT_EQ(ivid.GetState(&vhpr.head), 0);
  vhpr.dwStandard = ntsc ? 0 : 1;
  ASSERT_EQ(ivid.SetState(&vhpr.head), 0);

  ASSERT_EQ(vids.Open(&driver, KIV_STREAM_VIDS, nullptr, StreamClient::Callback, video.User()), 0);
  // The capture server's probe: ask for more than any frame, keep what is read back.
  auto v0pr = KivRecord<KivVideoParams>(KIV_V0PR);
  ASSERT_EQ(vids.GetState(&v0pr.head), 0);
  EXPECT_EQ(v0pr.dwSingleField, 1u);
  EXPECT_EQ(v0pr.dwHeight, ntsc ? 240u : 288u);
  v0pr.dwMaxFrameBytes = 0x100000;
  ASSERT_EQ(vids.SetState(&v0pr.head), 0);
  ASSERT_EQ(vids.GetState(&v0pr.head), 0);
  EXPECT_EQ(v0pr.dwMaxFrameBytes, 0x60000u);

  ASSERT_EQ(auds.Open(&driver, KIV_STREAM_AUDS, nullptr, StreamClient::Callback, audio.User()), 0);
  ASSERT_EQ(iaud.Open(&driver, KIV_STREAM_IAUD, nullptr, nullptr, 0), 0);
  auto wawp = KivRecord<KivWaveParams>(KIV_WAWP);
  ASSERT_EQ(auds.GetState(&wawp.head), 0);
  const WAVEFORMATEX wfx = wawp.wfx;
  ASSERT_EQ(wfx.nAvgBytesPerSec, 44100u * 4);  // the buffers are half a second

  video.AddAll(vids);
  audio.AddAll(auds);
  video.Recycle(&vids);
  audio.Recycle(&auds);
  ASSERT_EQ(driver.Start(), 0);
  Sleep(kCaptureMs);
  video.Recycle(nullptr);
  audio.Recycle(nullptr);
  ASSERT_EQ(driver.Stop(), 0);
  ASSERT_EQ(driver.Reset(), 0);
  EXPECT_EQ(video.Running(), 1);
  EXPECT_EQ(video.Stopped(), 1);
  EXPECT_EQ(audio.Stopped(), 1);
  EXPECT_EQ(driverMessages, 2);  // started, stopped

  EXPECT_TRUE(KivTest::EachOnceInOrder(video));
  EXPECT_TRUE(KivTest::EachOnceInOrder(audio));

  // The filled video buffers: one a frame period, each the first field of its frame.
  std::vector<Done> frames;
  for (const Done& d : video.Returned())
    if (!d.Data.empty()) frames.push_back(d);
  const double expected = kCaptureMs * 10000.0 / row.FramePeriod;
  ASSERT_GE(frames.size(), static_cast<size_t>(expected) - 3);
  EXPECT_LE(frames.size(), static_cast<size_t>(expected) + 1);
  std::optional<uint32_t> first;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Time, static_cast<DWORD>(i * row.FramePeriod / 10000));
    const auto picture = SimBoard::JpegCoder::Decode(frames[i].Data.data(), frames[i].Data.size());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width, static_cast<int>(v0pr.dwWidth));
    const auto number = SimBoard::TestPattern::NumberIn(*picture);
    ASSERT_TRUE(number);
    if (!first) first = *number;
    EXPECT_EQ(*number - *first, 2 * i);
  }

  // Audio: whole buffers of the codec's tone, their sample frames following on.
  const auto blocks = audio.Returned();
  ULONGLONG next = blocks.empty() ? 0 : blocks.front().Time;
  size_t full = 0;
  for (const Done& d : blocks) {
    if (d.Data.empty()) continue;
    ++full;
    EXPECT_EQ(d.Time, next);
    next = d.Time + d.Data.size() / wfx.nBlockAlign;
    EXPECT_NEAR(CrossingsPerSecond(d.Data, 0, wfx.nSamplesPerSec), 2 * SimBoard::AudioCodec::kLeftHz, 60.0);
    EXPECT_NEAR(CrossingsPerSecond(d.Data, 1, wfx.nSamplesPerSec), 2 * SimBoard::AudioCodec::kRightHz, 60.0);
  }
  EXPECT_GE(full, 18u);  // nine of the ten seconds at least, in half seconds
}

INSTANTIATE_TEST_SUITE_P(Boards, KivCapture,
                         ::testing::Values(CaptureRow{"TarnPlusPal", BoardPreset::TarnPlus, LineSystem::Lines625, 400000},
                                           CaptureRow{"RimbleNtsc", BoardPreset::TarnPlusRimble, LineSystem::Lines525, 333666}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
