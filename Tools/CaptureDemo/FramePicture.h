// One captured sample as a picture a user opens without a player: the JPEG field (or the two
// fields of a sample, woven into a frame) decoded with libjpeg-turbo and saved as a PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CaptureDemo {

struct RgbPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // 3 bytes a pixel, rows top down
};

// False for data that is not a JPEG stream libjpeg decodes.
bool DecodeJpeg(const uint8_t* data, size_t length, RgbPicture* picture);
// A sample of one picture, or of two fields of equal size (woven, the first on the even lines).
bool DecodeSample(const std::vector<uint8_t>& sample, RgbPicture* picture);
// An 8-bit RGB PNG, its image data in stored deflate blocks.
bool WritePng(const std::string& hostPath, const RgbPicture& picture);

}  // namespace CaptureDemo
