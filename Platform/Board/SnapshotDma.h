// The bridge's front end in still-picture expansion: the memory-to-memory codec decodes the
// first picture in the code of the buffer STAT_COM[0] names and the front end writes one horizontal strip of the
// picture into memory as bitmap lines. A strip is asked for by setting the frame grab bit
// (0x014 bit 0) with the snapshot bit (bit 1) and the display on (0x018 bit 31); it is taken
// once the JPEG process runs (0x104 bits 0 and 5) in expansion mode (0x100 bit 30 set, bit 29
// clear, go-enable clear) with the codec started for decompression. The frame grab bit clears
// when the strip is in memory; a strip that cannot be taken leaves it set.
//
// Geometry as the overlay's: window width and strip lines from 0x018, decimation from 0x008
// (64 - X in bits 14-19, 64 - Y in bits 8-13), the source run from 0x000 and 0x004 (start in
// bits 10-19; the decoded picture's first pixel enters at 20, its first line at 2, at 3 on the
// second variant). Lines go out top line first, in whole 32-bit words, from the top address
// (0x00C). Pixel formats of a bitmap (low byte of 0x008): 0x5D 15-bit RGB, 0x4F 24-bit
// B G R, 0x4D 32-bit B G R 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Board/CodecCore.h"

namespace SimBoard {

class LumoBoard;

class SnapshotDma {
 public:
  static constexpr uint32_t kStride = 0x014;
  static constexpr uint32_t kFrameGrab = 0x00000001;
  static constexpr uint32_t kSnapshot = 0x00000002;
  static constexpr uint32_t kExpansion = 0x40000000;  // 0x100: motion-JPEG expansion
  static constexpr int kFirstPixel = 20;
  static constexpr int kFirstLine = 2;
  static constexpr int kFirstLineSecond = 3;
  static constexpr uint32_t kMaxCode = 0x200000;
  // The codec takes this long for a strip, after the process starts.
  static constexpr uint64_t kStripTime = 20000;  // 2 ms in 100-ns units

  SnapshotDma(LumoBoard& board, CodecCore& codec);
  ~SnapshotDma();
  SnapshotDma(const SnapshotDma&) = delete;
  SnapshotDma& operator=(const SnapshotDma&) = delete;

  // --- switches ---
  // A silent codec decodes nothing: the frame grab bit stays set.
  void SetSilent(bool silent);

  // --- test side ---
  uint32_t Strips() const;  // strips written
  std::string LastFailure() const;

 private:
  void OnProcessStart();
  void TakeStrip();
  std::string Fault() const;

  LumoBoard& board_;
  CodecCore& codec_;
  mutable std::mutex lock_;
  bool silent_ = false;
  uint32_t strips_ = 0;
  std::string lastFailure_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace SimBoard
