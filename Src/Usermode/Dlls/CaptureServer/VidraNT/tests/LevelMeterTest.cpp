// The level meter's scanners and Measure on PCM buffers of known content.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AudioLevelMeter.h"

namespace {

std::vector<BYTE> Tone16(int channels, int frames, double amplitude) {
  std::vector<BYTE> data(static_cast<size_t>(frames * channels * 2));
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const auto s = static_cast<SHORT>(std::lround(amplitude * std::sin(2 * M_PI * i / 100.0)));
      std::memcpy(&data[static_cast<size_t>((i * channels + c) * 2)], &s, 2);
    }
  return data;
}

TEST(LevelMeter, ScannersOnSilenceFullScaleAndNegativeSamples) {
  const std::vector<BYTE> silence(64, 128);
  EXPECT_EQ(CAudioLevelMeter::ScanPeak8(silence.data(), 64, 1), 2u);
  EXPECT_EQ(CAudioLevelMeter::ScanPeakAverage8(silence.data(), 64, 1), 0u);
  const SHORT loud[2] = {32767, -5};
  EXPECT_EQ(CAudioLevelMeter::ScanPeak16(reinterpret_cast<const BYTE*>(loud), 2, 2), 255u);
  const SHORT negative[3] = {-1, -300, -32768};
  EXPECT_EQ(CAudioLevelMeter::ScanPeak16(reinterpret_cast<const BYTE*>(negative), 3, 2), 0u);
  EXPECT_EQ(CAudioLevelMeter::ScanPeakAverage16(reinterpret_cast<const BYTE*>(negative), 3, 2), 0u);
  const BYTE low[2] = {0, 127};  // one sample below the zero line, at the bottom
  const DWORD r = CAudioLevelMeter::ScanPeakAverage8(low, 2, 1);
  EXPECT_EQ(r & 0xFFFF, 254u);
  EXPECT_EQ(r >> 16, 254u);
}

TEST(LevelMeter, AToneOfKnownAmplitudeMeasuresItsPeakAndAverage) {
  CAudioLevelMeter meter;
  meter.SetFormat(44100, 16, 2);
  const double amplitude = 16384;  // -6 dB of full scale
  const auto data = Tone16(2, 4000, amplitude);
  meter.m_dwRequested = meter.m_dwPending = LEVEL_LEFT_AVG | LEVEL_LEFT_PEAK | LEVEL_RIGHT_PEAK;
  meter.Measure(data.data(), static_cast<DWORD>(data.size()));
  EXPECT_EQ(meter.m_dwPending.load(), 0u);
  // Mode 5 scans the left channel once, with the average scanner: both words come from it.
  const double peak = meter.m_dwLeft.load() & 0xFFFF;
  const double average = meter.m_dwLeft.load() >> 16;
  EXPECT_NEAR(20 * std::log10(peak / (amplitude / 128)), 0, 1);
  EXPECT_NEAR(20 * std::log10(average / (amplitude * 2 / M_PI / 128)), 0, 1);
  EXPECT_NEAR(20 * std::log10((meter.m_dwRight.load() & 0xFFFF) / (amplitude / 128)), 0, 1);
}

TEST(LevelMeter, MonoSixteenBitRightScansStayInsideTheBuffer) {
  CAudioLevelMeter meter;
  meter.SetFormat(22050, 16, 1);
  // The buffer is followed by a loud sample the scan must not reach.
  auto data = Tone16(1, 64, 1000);
  const size_t bytes = data.size();
  const SHORT beyond = 32767;
  data.resize(bytes + 2);
  std::memcpy(&data[bytes], &beyond, 2);
  meter.m_dwRequested = meter.m_dwPending = LEVEL_RIGHT_AVG | LEVEL_RIGHT_PEAK;
  meter.Measure(data.data(), static_cast<DWORD>(bytes));
  EXPECT_LT(meter.m_dwRight.load() & 0xFFFF, 10u);
  EXPECT_GT(meter.m_dwRight.load() & 0xFFFF, 5u);  // the one channel, read whole
  // A buffer shorter than one frame measures nothing and still completes the request.
  meter.m_dwRequested = meter.m_dwPending = LEVEL_ALL;
  meter.Measure(data.data(), 1);
  EXPECT_EQ(meter.m_dwPending.load(), 0u);
}

TEST(LevelMeter, ReportsComePeaksFirstOnlyWhenMeasuredAndNeverForZero) {
  CAudioLevelMeter meter;
  meter.SetFormat(44100, 16, 2);
  const auto data = Tone16(2, 800, 8000);
  meter.m_dwRequested = meter.m_dwPending = LEVEL_LEFT_AVG | LEVEL_LEFT_PEAK;
  long code = 0, value = 0;
  EXPECT_FALSE(meter.NextReport(&code, &value));  // not measured yet
  meter.Measure(data.data(), static_cast<DWORD>(data.size()));
  std::vector<long> codes;
  while (meter.NextReport(&code, &value)) {
    codes.push_back(code);
    EXPECT_GT(value, 0);
  }
  EXPECT_EQ(codes, (std::vector<long>{CAPCB_LEVEL_LEFT_PEAK, CAPCB_LEVEL_LEFT_AVG}));
  EXPECT_EQ(meter.m_dwRequested.load(), 0u);

  const std::vector<BYTE> silence(400, 0);
  meter.m_dwRequested = meter.m_dwPending = LEVEL_ALL;
  meter.Measure(silence.data(), static_cast<DWORD>(silence.size()));
  EXPECT_FALSE(meter.NextReport(&code, &value));  // every level 0
  EXPECT_EQ(meter.m_dwRequested.load(), 0u);
}

}  // namespace
