// The picture of the video source at the board's input: one field of a test pattern, full
// line by field lines, that changes with the field number and carries that number in a strip
// of bit cells along its top, so whatever the board makes of the field (JPEG, overlay pixels)
// can be traced back to the field it came from.
#pragma once

#include <cstdint>
#include <optional>

#include "Board/JpegCoder.h"

namespace SimBoard {

class TestPattern {
 public:
  static constexpr int kWidth = 768;
  static constexpr int kHeight = 288;
  static constexpr int kNumberBits = 20;
  static constexpr int kCellWidth = 32;   // whole MCUs, so coding keeps the cells apart
  static constexpr int kCellHeight = 16;

  // Interleaved Y Cb Cr.
  static CodecPicture Field(uint64_t field);
  // The sample (Y, Cb, Cr) of field `field` at (x, y).
  static void Sample(uint64_t field, int x, int y, uint8_t out[3]);
  // The field number a picture (decoded, 1 or 3 components, at least kNumberBits cells wide)
  // carries, modulo 2^kNumberBits; nothing when a cell is neither dark nor bright.
  static std::optional<uint32_t> NumberIn(const CodecPicture& picture);
};

}  // namespace SimBoard
