// Real JPEG pictures for the playback-side tests, coded with libjpeg-turbo from RGB pixels, and
// the stream format that describes them.
#pragma once

#include <cstdint>
#include <vector>

#include "Testing/JpegCheck.h"
#include "Win/WinGdi.h"

namespace LumoTest {

// Width * height pixels of R, G, B, top line first; quality as libjpeg takes it (1 to 100).
std::vector<uint8_t> EncodeRgbJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality = 95);

// The test picture of JpegCheck.h with seed `seed`, as RGB pixels.
inline std::vector<uint8_t> RgbTestPicture(int width, int height, int seed) {
  return TestPicture(width, height, 3, seed);
}

// The video stream format of compressed frames of that size ('MJPG', 'dvsd'...).
inline BITMAPINFOHEADER CompressedVideoFormat(int width, int height, DWORD compression) {
  BITMAPINFOHEADER f{};
  f.biSize = sizeof(f);
  f.biWidth = width;
  f.biHeight = height;
  f.biPlanes = 1;
  f.biBitCount = 24;
  f.biCompression = compression;
  return f;
}

}  // namespace LumoTest
