/*
 * Checks JPEG data structurally and makes and compares pictures for codec tests. WalkJpeg follows
 * the marker segments from SOI to the scan and on to EOI, SegmentAt reads one segment at a known
 * offset, and IsCompleteJpegField tests a field against fixed header bytes and an end marker.
 * TestPicture gives repeatable input, and Psnr measures how far a decoded copy is from it.
 */
#include "Testing/JpegCheck.h"

#include <cmath>
#include <limits>

namespace LumoTest {

namespace {
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;

size_t Be16(const uint8_t* p) { return static_cast<size_t>(p[0]) << 8 | p[1]; }

// Accepts an end marker followed by up to three FF fill bytes. With three, the marker's own FF
// lies before this window, so only its D9 is tested.
bool EndsField(const uint8_t* last4) {
  const uint8_t* b = last4;
  return (b[0] == 0xD9 && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) ||
         (b[0] == 0xFF && b[1] == 0xD9 && b[2] == 0xFF && b[3] == 0xFF) || (b[1] == 0xFF && b[2] == 0xD9 && b[3] == 0xFF) ||
         (b[2] == 0xFF && b[3] == 0xD9);
}
}  // namespace

JpegLayout WalkJpeg(const uint8_t* data, size_t length) {
  JpegLayout layout;
  if (length < 2 || data[0] != 0xFF || data[1] != kSoi) {
    layout.Error = "no SOI";
    return layout;
  }
  layout.Segments.push_back({kSoi, 0, {}});
  size_t at = 2;
  for (;;) {
    if (at + 4 > length) {
      layout.Error = "stream ends before SOS";
      return layout;
    }
    if (data[at] != 0xFF) {
      layout.Error = "no marker at " + std::to_string(at);
      return layout;
    }
    const uint8_t marker = data[at + 1];
    // The size counts its own two bytes but not the marker: a size of 17 means 15 bytes of payload
    // and moves `at` on by 19. A size below 2 could not cover the field itself.
    const size_t size = Be16(data + at + 2);
    if (size < 2 || at + 2 + size > length) {
      layout.Error = "segment runs past the stream at " + std::to_string(at);
      return layout;
    }
    layout.Segments.push_back({marker, at, std::vector<uint8_t>(data + at + 4, data + at + 2 + size)});
    at += 2 + size;
    if (marker == kSos) break;
  }
  layout.ScanOffset = at;
  // In the scan an FF is followed by 00 (stuffing) or a restart marker; the first other
  // marker ends it.
  for (size_t i = at; i + 1 < length; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t next = data[i + 1];
    // After FF FF only one byte is passed, so the second FF can still begin a marker.
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) continue;
    if (next == kEoi) layout.EoiOffset = i;
    else layout.Error = "marker inside the scan at " + std::to_string(i);
    return layout;
  }
  layout.Error = "no EOI";
  return layout;
}

std::optional<JpegSegment> SegmentAt(const uint8_t* memory, size_t size, size_t index) {
  if (index + 4 > size || memory[index] != 0xFF) return std::nullopt;
  const size_t length = Be16(memory + index + 2);
  if (length < 2 || index + 2 + length > size) return std::nullopt;
  return JpegSegment{memory[index + 1], index, std::vector<uint8_t>(memory + index + 4, memory + index + 2 + length)};
}

// The last fixed byte compared is at 183, hence the minimum of 184. If the end marker is not
// found, the field is tried again 4 and then 8 bytes shorter, and on success `length` holds the
// size that matched.
bool IsCompleteJpegField(const uint8_t* field, uint32_t& length) {
  static constexpr uint8_t kStart[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static constexpr uint8_t kFrame[] = {0xFF, 0xC0, 0x00, 0x11};
  static constexpr uint8_t kScan[] = {0x02, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03};
  if (length < 184) return false;
  for (size_t i = 0; i < sizeof kStart; ++i)
    if (field[i] != kStart[i]) return false;
  for (size_t i = 0; i < sizeof kFrame; ++i)
    if (field[160 + i] != kFrame[i]) return false;
  for (size_t i = 0; i < sizeof kScan; ++i)
    if (field[176 + i] != kScan[i]) return false;
  if (EndsField(field + length - 4)) return true;
  length -= 4;
  if (EndsField(field + length - 4)) return true;
  length -= 4;
  return false;
}

// Returns decibels for 8-bit samples: a difference of 1 everywhere gives about 48.13. Identical
// input gives infinity; empty input or unequal sizes give 0.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

std::vector<uint8_t> TestPicture(int width, int height, int components, int seed) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Doubling dy flattens the disc: it spans the picture's height across but only half of it
      // down.
      const double dx = x - width / 2.0, dy = (y - height / 2.0) * 2;
      double luma = 40 + 160.0 * x / width + 20 * std::sin((x + seed * 7) / 9.0) * std::cos(y / 7.0);
      if (dx * dx + dy * dy < (height * height) / 4.0) luma = 235 - 0.3 * luma;  // a disc with a hard edge
      // Every fifth 16 by 16 block along a row or column is shifted and wrapped, adding hard
      // edges: luma 200 becomes 260, wraps to 40 and ends as 56. The seed moves these blocks and
      // the ripple.
      if ((x / 16 + y / 16 + seed) % 5 == 0) luma = std::fmod(luma + 60, 220) + 16;
      out.push_back(static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, luma)))));
      if (components == 3) {
        out.push_back(static_cast<uint8_t>(64 + 128 * y / height));
        out.push_back(static_cast<uint8_t>(192 - 128 * x / width));
      }
    }
  }
  return out;
}

}  // namespace LumoTest
