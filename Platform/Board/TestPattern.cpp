/*
 * Paints a field whose top left corner holds the low bits of its number as dark or bright luma,
 * and reads that number back from the cell centres of a picture. Field and Sample go through the
 * same per-sample function, so their values agree.
 */
#include "Board/TestPattern.h"

namespace SimBoard {

namespace {

constexpr uint8_t kDark = 16;
constexpr uint8_t kBright = 235;
constexpr int kBarWidth = TestPattern::kWidth / 16;

bool InNumberStrip(int x, int y) { return y < TestPattern::kCellHeight && x < TestPattern::kNumberBits * TestPattern::kCellWidth; }

// A field is drawn with this one, not sample by sample through the exported function.
void PatternSample(uint64_t field, int x, int y, uint8_t out[3]) {
  if (InNumberStrip(x, y)) {
    // Bit 0 is the leftmost cell, so field 5 lights cells 0 and 2.
    const bool one = (field >> (x / TestPattern::kCellWidth)) & 1;
    out[0] = one ? kBright : kDark;
    out[1] = out[2] = 128;
    return;
  }
  // Field 18 puts the bar at 2 * 48 = 96, and the position repeats after 16 fields.
  const int bar = static_cast<int>(field % 16) * kBarWidth;  // moves with the field
  const bool inBar = x >= bar && x < bar + kBarWidth;
  // The ramp ends at 215, below kBright, so the bar stands out everywhere.
  out[0] = inBar ? kBright : static_cast<uint8_t>(16 + (x * 200) / TestPattern::kWidth);
  out[1] = static_cast<uint8_t>(128 + ((y * 64) / TestPattern::kHeight) - 32);
  out[2] = static_cast<uint8_t>(inBar ? 100 : 128);
}

}  // namespace

void TestPattern::Sample(uint64_t field, int x, int y, uint8_t out[3]) { PatternSample(field, x, y, out); }

CodecPicture TestPattern::Field(uint64_t field) {
  CodecPicture p{kWidth, kHeight, 3, {}};
  p.Samples.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) PatternSample(field, x, y, &p.Samples[(static_cast<size_t>(y) * kWidth + x) * 3]);
  return p;
}

std::optional<uint32_t> TestPattern::NumberIn(const CodecPicture& picture) {
  if (picture.Width < kNumberBits * kCellWidth || picture.Height < kCellHeight) return std::nullopt;
  uint32_t number = 0;
  for (int bit = 0; bit < kNumberBits; ++bit) {
    const int y = picture.At(bit * kCellWidth + kCellWidth / 2, kCellHeight / 2, 0);
    if (y > 96 && y < 160) return std::nullopt;
    if (y >= 160) number |= 1u << bit;
  }
  return number;
}

}  // namespace SimBoard
