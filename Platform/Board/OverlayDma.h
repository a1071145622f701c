// The bridge's overlay DMA: while the display is on (0x018 bit 31) the video front end writes
// every field of the live input, scaled and cut as programmed, into memory at the top address
// (0x00C): window width and height from 0x018, decimation from 0x008 bits 8-13 (64 - Y) and
// 14-19 (64 - X), the source window from the front-end configuration (0x000, 0x004: start in
// bits 10-19, counted from where the decoder's active video begins), the pixel format from the
// low byte of 0x008, and the line skip from 0x014 bits 16-31.
//
// Pixel formats (low byte of 0x008): 0x5D 15-bit RGB, 0x55 16-bit RGB, 0x44 packed YUV 4:2:2
// (Y0 Cb Y1 Cr), 0x4E 24-bit B G R, 0x4C 32-bit B G R 0, 0x4D 32-bit 0 R G B; little-endian
// words. Another format writes nothing.
//
// While the play engine shows pictures on the output, the front end sees that picture instead
// of the input's: the overlay then holds the decoded output.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Board/JpegCoder.h"

namespace SimBoard {

class LumoBoard;

class OverlayDma {
 public:
  static constexpr uint32_t kScaler = 0x008;
  static constexpr uint32_t kTopAddress = 0x00C;
  static constexpr uint32_t kStride = 0x014;
  static constexpr uint32_t kDisplay = 0x018;
  static constexpr uint32_t kDisplayOn = 0x80000000;
  // Fields of the front-end registers, shared with the still-picture snapshot.
  static constexpr uint32_t kCount10 = 0x3FF;       // a width, height or position
  static constexpr int kStartShift = 10;            // 0x000 / 0x004: start above the end
  static constexpr int kHeightShift = 12;           // 0x018: height above the width
  static constexpr int kDecimationMask = 0x3F;      // 0x008: 64 - Y in bits 8-13, 64 - X in 14-19
  static constexpr int kYDecimationShift = 8;
  static constexpr int kXDecimationShift = 14;
  static constexpr int kUnscaled = 64;

  enum class Format { Rgb15, Rgb16, Yuv422, Rgb24, Rgb32, Rgb32Alt, Unknown };

  // Where the decoder's active video begins, in input pixels and lines.
  struct ActiveStart {
    int Pixel;
    int Line;
  };

  explicit OverlayDma(LumoBoard& board);
  ~OverlayDma();
  OverlayDma(const OverlayDma&) = delete;
  OverlayDma& operator=(const OverlayDma&) = delete;

  // --- test side ---
  uint32_t FieldsWritten() const;
  uint64_t LastField() const;
  static Format FormatOf(uint8_t code);
  // The bytes of one pixel of the format from a Y Cb Cr sample (for YUV, the even pixel's
  // two bytes of a pair: Y and Cb; the odd one's: Y and Cr).
  static void Encode(Format format, const uint8_t ycbcr[3], bool odd, uint8_t* out);
  static int BytesPerPixel(Format format);

 private:
  void OnField(uint64_t field);
  std::vector<uint8_t> Line(uint64_t field, const CodecPicture* shown, Format format, int sourceY, int sourceX0, int X,
                            int width) const;

  LumoBoard& board_;
  mutable std::mutex lock_;
  uint32_t written_ = 0;
  uint64_t lastField_ = 0;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace SimBoard
