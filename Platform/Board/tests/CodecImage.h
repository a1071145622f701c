// Codec memory as the driver loads it for compression: frame and scan headers, restart
// interval, the Annex K quantisation and Huffman tables, APP0 and COM, with the scale factor,
// code volume and marker enables in their registers. For tests of the coding engine and of the
// codec models that do not go through the driver.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Board/JpegCoder.h"
#include "Testing/JpegCheck.h"

namespace SimBoardTest {

struct ImageLayout {
  int Width = 640;
  int Height = 240;
  int Components = 3;
  bool Subsample420 = false;
  int Fields = 1;  // 0 or 3: two fields per buffer (polarity 1); 2 or 3: the "Lumo" tag
  uint16_t SofIndex = SimBoard::CodecIndex::kSof050;
  uint16_t Scale = 256;
  uint32_t BudgetBits = 0;
  uint8_t Enable = SimBoard::MarkerEnable::kApp | SimBoard::MarkerEnable::kCom | SimBoard::MarkerEnable::kDqt;
  bool Huffman = true;
};

inline void Put(std::array<uint8_t, SimBoard::kCodecMemorySize>& m, size_t& at, std::initializer_list<int> bytes) {
  for (int b : bytes) m.at(at++) = static_cast<uint8_t>(b);
}

inline std::array<uint8_t, SimBoard::kCodecMemorySize> BuildImage(const ImageLayout& s) {
  namespace I = SimBoard::CodecIndex;
  std::array<uint8_t, SimBoard::kCodecMemorySize> m{};
  const int n = s.Components;
  const int mcuW = n == 1 ? 8 : 16;
  const int w = (s.Width + mcuW - 1) / mcuW * mcuW, h = (s.Height + 7) / 8 * 8;
  size_t at = s.SofIndex;
  Put(m, at, {0xFF, 0xC0, 0, 3 * n + 8, 8, h >> 8, h & 0xFF, w >> 8, w & 0xFF, n});
  for (int i = 0; i < n; ++i) {
    const int hv = n == 1 ? 0x11 : i == 0 ? (s.Subsample420 ? 0x22 : 0x21) : 0x11;
    Put(m, at, {i, hv, i == 0 ? 0 : 1});
  }
  at = I::kSos;
  Put(m, at, {0xFF, 0xDA, 0, 2 * n + 6, n});
  for (int i = 0; i < n; ++i) Put(m, at, {i, i == 0 ? 0x00 : 0x11});
  Put(m, at, {0x00, 0x3F, 0x00});
  at = I::kDri;
  Put(m, at, {0xFF, 0xDD, 0, 4, 0, (w + mcuW - 1) / mcuW});
  at = I::kDqt;
  Put(m, at, {0xFF, 0xDB, 0, n == 1 ? 0x43 : 0x84, 0});
  for (uint8_t q : LumoTest::kAnnexKLuma) m[at++] = q;
  if (n == 3) {
    Put(m, at, {1});
    for (uint8_t q : LumoTest::kAnnexKChroma) m[at++] = q;
  }
  if (s.Huffman) {
    at = I::kDht;
    Put(m, at, {0xFF, 0xC4, 0x01, 0xA2});
    for (uint8_t b : LumoTest::kAnnexKHuffman) m[at++] = b;
  }
  const bool two = s.Fields == 0 || s.Fields == 3;
  at = I::kApp;
  Put(m, at, {0xFF, 0xE0, 0, 0x0A, 'A', 'V', 'I', '1', two ? 1 : 0, 0, 0, 0});
  at = I::kCom;
  const bool lumo = s.Fields == 2 || s.Fields == 3;
  Put(m, at, {0xFF, 0xFE, 0, 0x0A});
  for (char c : std::string(lumo ? "Lumo" : "Tarn")) m[at++] = static_cast<uint8_t>(c);
  Put(m, at, {1, 0, 0, 1});
  m[I::kMarkerEnable] = s.Enable;
  for (int i = 0; i < 4; ++i) m[I::kCodeVolume + i] = static_cast<uint8_t>(s.BudgetBits >> (24 - 8 * i));
  m[I::kScaleFactor] = static_cast<uint8_t>(s.Scale >> 8);
  m[I::kScaleFactor + 1] = static_cast<uint8_t>(s.Scale);
  return m;
}

inline SimBoard::CodecPicture Picture(int width, int height, int components = 3, int seed = 0) {
  return {width, height, components, LumoTest::TestPicture(width, height, components, seed)};
}

// Scale factor of a quality 0..10000 on boards other than type 1.
inline uint16_t ScaleOf(int quality) {
  return static_cast<uint16_t>(quality < 6362 ? (6362 - quality) / 12 + 215 : (10000 - quality) / 17 + 1);
}

}  // namespace SimBoardTest
