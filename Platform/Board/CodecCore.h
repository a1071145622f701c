// What the two JPEG codec models share: the 1024-byte codec memory the driver loads, the reset
// and sleep states their GPIO lines give, and the code path that codes fields with the marker
// segments found in that memory. Each chip model adds its own register access and lines, and
// guards its state with the same lock.
//
// A live field is coded only when the driver has done every step the chip needs: out of reset,
// awake, started, the mode register set for compression, and what the chip adds of its own. A
// buffer played back is decoded only out of reset, awake, with the mode register set for
// expansion and the chip's own steps done.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Board/JpegCoder.h"

namespace SimBoard {

class CodecCore {
 public:
  CodecCore(const CodecCore&) = delete;
  CodecCore& operator=(const CodecCore&) = delete;

  // --- code path: what the strip side feeds and the code DMA takes ---
  // A field of the live input: nothing, with the missing step in the report, unless the chip
  // is ready to code.
  std::vector<uint8_t> CodeLiveField(const CodecPicture& picture, CodeReport* report);
  // The coding engine on what the memory holds, whatever the driver did but reset and sleep.
  std::vector<uint8_t> CompressField(const CodecPicture& picture, CodeReport* report = nullptr);
  std::vector<uint8_t> CompressField(const uint8_t* samples, int width, int height, int components = 3,
                                     CodeReport* report = nullptr);
  std::optional<CodecPicture> DecompressField(const uint8_t* stream, size_t length, DecodeReport* report = nullptr);
  // The step the driver has not done for a compression, or null when the chip is ready: out of
  // reset, awake, started, the mode register set for compression, and the chip's own steps.
  const char* CompressMissingStep() const;
  // The step the driver has not done for playback, or null when the chip is ready to decode.
  const char* MissingPlayStep() const;
  // The same for a decompression from memory, which the driver also starts itself.
  const char* DecodeMissingStep() const;

  // --- test side ---
  uint8_t Memory(uint16_t index) const;
  std::array<uint8_t, kCodecMemorySize> Snapshot() const;
  bool InReset() const;
  bool Asleep() const;

 protected:
  // `sofIndex`: where the chip keeps its frame header in codec memory.
  explicit CodecCore(uint16_t sofIndex) : sofIndex_(sofIndex) {}
  virtual ~CodecCore() = default;

  // The step of the chip's own the driver has not done, or null; under the lock.
  virtual const char* MissingStepLocked() const = 0;

  // The level of a GPIO line, or nothing while the bridge does not drive it.
  static std::optional<bool> Driven(uint8_t latch, uint8_t inputs, int line);

  mutable std::mutex lock_;
  std::array<uint8_t, kCodecMemorySize> memory_{};
  bool reset_ = false;
  bool asleep_ = false;
  bool started_ = false;  // since the last reset

 private:
  const uint16_t sofIndex_;
};

}  // namespace SimBoard
