// The VPX3225 decoder at I2C address 0x86: FP window at I2C 0x35-0x38 (status first), version
// in FP 0xF0, control and latch word FP 0x140 (bits 6 and 11 take window 1, FP 0x120-0x125,
// over; bit 5 alone is the colour latch).
#pragma once

#include "Board/VpxChip.h"

namespace SimBoard {

class Vpx3225 : public VpxChip {
 public:
  static constexpr uint8_t kAddress = 0x86;
  static constexpr uint16_t kPart = 0x7230;
  static constexpr uint16_t kPartAlt = 0x7231;
  static constexpr uint16_t kPartForeign = 0x7232;
  static constexpr uint16_t kVersionDefault = 0x0A3;

  static constexpr uint16_t kFpVersion = 0xF0;
  static constexpr uint16_t kFpControl = 0x140;
  static constexpr uint16_t kFpWindow = 0x120;
  static constexpr uint16_t kControlLatchBits = 0x870;
  static constexpr uint16_t kControlWindowLatch = 0x840;

  explicit Vpx3225(uint16_t partNumber = kPart, uint16_t version = kVersionDefault);
};

}  // namespace SimBoard
