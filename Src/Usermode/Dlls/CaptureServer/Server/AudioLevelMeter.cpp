/*
 * Turns raw 8-bit or 16-bit PCM buffers into a peak and an average for each side, on a scale of
 * roughly 0 to 255. SetFormat has to run first, because Measure scans nothing while the block size
 * is zero. m_dwRequested names the levels wanted and m_dwPending those still to be measured.
 * Measure packs peak and average into one word per side and then clears the pending bits;
 * NextReport waits for that and hands out one level per call, using up its request bit.
 */
#include "AudioLevelMeter.h"

#include <cstring>

std::atomic<LONG> g_LevelTicks{1000 / kMinLevelPeriodMs};

namespace {

constexpr LONG kZero8 = 127;       // the zero line of unsigned 8-bit samples
constexpr int kPeak16Shift = 7;    // 16-bit levels on the 8-bit scale
constexpr DWORD kAverageStride = 8;  // 16-bit left averages and right peaks take every eighth frame

SHORT Sample16(const BYTE* p) {
  SHORT s;
  std::memcpy(&s, p, sizeof(s));
  return s;
}

// The number of samples of `width` bytes, `step` apart from `offset`, that lie wholly inside
// `bytes`, at most `count`.
DWORD Fit(DWORD bytes, DWORD offset, DWORD count, DWORD step, DWORD width) {
  // The first sample needs no step, hence the + 1. With 100 bytes, offset 2, step 32 and width 2,
  // room is 96 / 32 + 1 = 4: the samples at 2, 34, 66 and 98, the last one ending exactly at byte
  // 100.
  if (count == 0 || step == 0 || offset + width > bytes) return 0;
  const DWORD room = (bytes - offset - width) / step + 1;
  return count < room ? count : room;
}

}  // namespace

CAudioLevelMeter::CAudioLevelMeter()
    : m_dwLeft(0), m_dwRight(0), m_dwPending(0), m_lSamplesPerSec(0), m_lBitsPerSample(0), m_lChannels(0),
      m_lBlockAlign(0), m_dwRequested(0) {}

LONG CAudioLevelMeter::SetFormat(LONG rate, LONG bits, LONG channels) {
  m_lSamplesPerSec = rate;
  m_lBitsPerSample = bits;
  m_lChannels = channels;
  // Bits are rounded up to whole bytes, so 16-bit stereo gives 2 * 2 = 4.
  m_lBlockAlign = channels * ((bits + 7) / 8);
  m_dwLeft = 0;
  m_dwRight = 0;
  m_dwPending = 0;
  m_dwRequested = 0;
  return 0;
}

LONG CAudioLevelMeter::ClearRequest() {
  m_dwRequested = 0;
  return 0;
}

DWORD CAudioLevelMeter::ScanPeak8(const BYTE* data, DWORD count, DWORD step) {
  // Starting at the zero line makes silence, or a count of zero, come out as level 0.
  LONG m = kZero8;
  for (DWORD i = 0; i < count; ++i)
    if (data[i * step] > m) m = data[i * step];
  return static_cast<DWORD>(2 * m - 2 * kZero8);
}

DWORD CAudioLevelMeter::ScanPeak16(const BYTE* data, DWORD count, DWORD step) {
  LONG m = 0;
  for (DWORD i = 0; i < count; ++i) {
    const LONG s = Sample16(data + i * step);
    if (s > m) m = s;
  }
  return static_cast<DWORD>(m >> kPeak16Shift);
}

DWORD CAudioLevelMeter::ScanPeakAverage8(const BYTE* data, DWORD count, DWORD step) {
  DWORD c = 0;
  DWORD sum = 0;
  LONG smallest = kZero8;
  for (DWORD i = 0; i < count; ++i) {
    const LONG s = data[i * step];
    // Only samples below the zero line count, for the peak as well as the average. A sample of 27
    // lies 100 below it and gives a level of 200.
    if (s >= kZero8) continue;
    ++c;
    sum += static_cast<DWORD>(kZero8 - s);
    if (s < smallest) smallest = s;
  }
  const DWORD peak = static_cast<DWORD>(2 * kZero8 - 2 * smallest);
  const DWORD average = c ? 2 * (sum / c) : 0;
  return peak | average << 16;
}

DWORD CAudioLevelMeter::ScanPeakAverage16(const BYTE* data, DWORD count, DWORD step) {
  DWORD c = 0;
  DWORD sum = 0;
  LONG largest = 0;
  for (DWORD i = 0; i < count; ++i) {
    const LONG s = Sample16(data + i * step);
    if (s <= 0) continue;
    ++c;
    sum += static_cast<DWORD>(s);
    if (s > largest) largest = s;
  }
  const DWORD peak = static_cast<DWORD>(largest >> kPeak16Shift);
  // The mean is taken before the shift, over positive samples alone: a mean of 12800 becomes 100.
  // With no positive sample the division is skipped.
  const DWORD average = c ? (sum / c) >> kPeak16Shift : 0;
  return peak | average << 16;
}

DWORD CAudioLevelMeter::ScanLeft(const BYTE* data, DWORD bytes, DWORD frames, DWORD mode) const {
  const DWORD ba = static_cast<DWORD>(m_lBlockAlign);
  const bool eight = m_lBitsPerSample == 8;
  // The average scan also yields the peak, so one scan serves both requests. If only the peak is
  // wanted, the high half of the result stays zero.
  if (mode & LEVEL_LEFT_AVG) {
    if (eight) return ScanPeakAverage8(data, Fit(bytes, 0, frames, ba, 1), ba);
    return ScanPeakAverage16(data, Fit(bytes, 0, frames / kAverageStride, kAverageStride * ba, 2), kAverageStride * ba);
  }
  if (eight) return ScanPeak8(data, Fit(bytes, 0, frames, ba, 1), ba);
  return ScanPeak16(data, Fit(bytes, 0, frames, ba, 2), ba);
}

DWORD CAudioLevelMeter::ScanRight(const BYTE* data, DWORD bytes, DWORD frames, DWORD mode) const {
  const DWORD ba = static_cast<DWORD>(m_lBlockAlign);
  const bool eight = m_lBitsPerSample == 8;
  // Mono input has one channel for both sides: half a block in would be the middle of a sample.
  const DWORD offset = m_lChannels > 1 ? ba / 2 : 0;
  const BYTE* right = data + offset;
  if (mode & LEVEL_RIGHT_AVG) {
    if (eight) return ScanPeakAverage8(right, Fit(bytes, offset, frames, ba, 1), ba);
    return ScanPeakAverage16(right, Fit(bytes, offset, frames, ba, 2), ba);
  }
  if (eight) return ScanPeak8(right, Fit(bytes, offset, frames, ba, 1), ba);
  // Frame count and step are scaled together: 100 frames become 12 samples, eight blocks apart.
  return ScanPeak16(right, Fit(bytes, offset, frames / kAverageStride, kAverageStride * ba, 2), kAverageStride * ba);
}

LONG CAudioLevelMeter::Measure(const BYTE* data, DWORD bytes) {
  // One snapshot is used throughout, so a bit requested during the scan is not cleared from the
  // pending bits unmeasured.
  const DWORD requested = m_dwRequested.load();
  if (m_lBlockAlign > 0 && data) {
    const DWORD frames = bytes / static_cast<DWORD>(m_lBlockAlign);
    if (requested & (LEVEL_LEFT_AVG | LEVEL_LEFT_PEAK)) m_dwLeft = ScanLeft(data, bytes, frames, requested);
    if (requested & (LEVEL_RIGHT_AVG | LEVEL_RIGHT_PEAK)) m_dwRight = ScanRight(data, bytes, frames, requested);
  }
  // The results are stored before the notify thread may see the request done.
  m_dwPending &= ~requested;
  return 0;
}

bool CAudioLevelMeter::NextReport(long* code, long* value) {
  struct Report {
    DWORD bit;
    long code;
    bool right;
    int shift;  // 0 the peak, 16 the average
  };
  static constexpr Report kOrder[] = {{LEVEL_LEFT_PEAK, CAPCB_LEVEL_LEFT_PEAK, false, 0},
                                      {LEVEL_RIGHT_PEAK, CAPCB_LEVEL_RIGHT_PEAK, true, 0},
                                      {LEVEL_LEFT_AVG, CAPCB_LEVEL_LEFT_AVG, false, 16},
                                      {LEVEL_RIGHT_AVG, CAPCB_LEVEL_RIGHT_AVG, true, 16}};
  for (const Report& r : kOrder) {
    // Results are read only once Measure has finished with them.
    if (m_dwPending.load() != 0 || m_dwRequested.load() == 0) return false;
    // Testing and clearing are one atomic step, so a request is taken once even if ClearRequest
    // runs at the same time.
    if ((m_dwRequested.fetch_and(~r.bit) & r.bit) == 0) continue;
    const long level = static_cast<long>(((r.right ? m_dwRight.load() : m_dwLeft.load()) >> r.shift) & 0xFFFF);
    // The bit of a silent level is already used up here, and the search moves on to the next one.
    if (level == 0) continue;
    *code = r.code;
    *value = level;
    return true;
  }
  return false;
}
