// The input level meter: peak and average levels of raw PCM buffers, per channel.
#pragma once

#include <atomic>

#include "Win/WinTypes.h"

// Requested measurements.
inline constexpr DWORD LEVEL_LEFT_AVG = 1;
inline constexpr DWORD LEVEL_RIGHT_AVG = 2;
inline constexpr DWORD LEVEL_LEFT_PEAK = 4;
inline constexpr DWORD LEVEL_RIGHT_PEAK = 8;
inline constexpr DWORD LEVEL_ALL = 15;

// Callback codes the level reports go out with.
inline constexpr long CAPCB_LEVEL_LEFT_AVG = 101;
inline constexpr long CAPCB_LEVEL_RIGHT_AVG = 102;
inline constexpr long CAPCB_LEVEL_LEFT_PEAK = 105;
inline constexpr long CAPCB_LEVEL_RIGHT_PEAK = 110;

// Meter periods: shorter ones count as the shortest, longer ones as a whole second.
inline constexpr LONG kMinLevelPeriodMs = 40;
inline constexpr LONG kMaxLevelPeriodMs = 1000;

// Meter periods per second.
extern std::atomic<LONG> g_LevelTicks;

class CAudioLevelMeter {
 public:
  CAudioLevelMeter();

  LONG SetFormat(LONG rate, LONG bits, LONG channels);
  LONG ClearRequest();
  // Scans one buffer for the requested measurements, then clears them from the pending bits.
  LONG Measure(const BYTE* data, DWORD bytes);

  // The next level report due once the measurements are done, in the order peaks first, left
  // before right; its bit is cleared. Zero levels are not reported. False when none is due.
  bool NextReport(long* code, long* value);

  static DWORD ScanPeak8(const BYTE* data, DWORD count, DWORD step);
  static DWORD ScanPeak16(const BYTE* data, DWORD count, DWORD step);
  static DWORD ScanPeakAverage8(const BYTE* data, DWORD count, DWORD step);
  static DWORD ScanPeakAverage16(const BYTE* data, DWORD count, DWORD step);

  // Low 16 bits the peak, high 16 bits the average.
  std::atomic<DWORD> m_dwLeft;
  std::atomic<DWORD> m_dwRight;
  std::atomic<DWORD> m_dwPending;
  LONG m_lSamplesPerSec;
  LONG m_lBitsPerSample;
  LONG m_lChannels;
  LONG m_lBlockAlign;
  std::atomic<DWORD> m_dwRequested;

 private:
  DWORD ScanLeft(const BYTE* data, DWORD bytes, DWORD frames, DWORD mode) const;
  DWORD ScanRight(const BYTE* data, DWORD bytes, DWORD frames, DWORD mode) const;
};
