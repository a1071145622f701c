// The VPX3220 family decoder at I2C address 0x8E: FP window at I2C 0x26-0x29, version in
// FP 0x50, control and latch word FP 0xF0 (bit 5 takes window 1, FP 0x88-0x8D, over),
// detected standard in FP 0xF1 bits 3-5, standard word FP 0xF2 whose bit 4 clears itself once
// the chip has switched. The detection follows the line system of the input signal when the
// chip watches one; a test may set what it detects instead.
#pragma once

#include <optional>

#include "Board/FieldClock.h"
#include "Board/VpxChip.h"

namespace SimBoard {

class Vpx3220 : public VpxChip {
 public:
  static constexpr uint8_t kAddress = 0x8E;
  // Parts the driver takes for this family, and a part it must refuse.
  static constexpr uint16_t kPartVpx3220A = 0x4680;
  static constexpr uint16_t kPartVpx3220AOld = 0x4660;
  static constexpr uint16_t kPartVpx3216B = 0x4260;
  static constexpr uint16_t kPartVpx3214C = 0x4280;
  static constexpr uint16_t kPartForeign = 0x4A70;
  // Chip versions with their own start-up settings.
  static constexpr uint16_t kVersion700 = 0x2BC;
  static constexpr uint16_t kVersion400 = 0x400;
  static constexpr uint16_t kVersion410 = 0x410;

  static constexpr uint16_t kFpVersion = 0x50;
  static constexpr uint16_t kFpWindow = 0x88;
  static constexpr uint16_t kFpControl = 0xF0;
  static constexpr uint16_t kFpDetect = 0xF1;
  static constexpr uint16_t kFpStandard = 0xF2;
  static constexpr uint16_t kControlLatchBits = 0x72;
  static constexpr uint16_t kControlWindowLatch = 0x20;
  static constexpr uint16_t kStandardLatchBit = 0x10;
  static constexpr uint16_t kDetectBits = 0x38;
  // What the detection reports for each line system (the driver reads 1 as NTSC, 0 as PAL).
  static constexpr uint8_t kDetected525 = 1;
  static constexpr uint8_t kDetected625 = 0;

  explicit Vpx3220(uint16_t partNumber = kPartVpx3220A, uint16_t version = kVersion400);

  // Detection from the signal at the board's input, for as long as `clock` lives.
  void FollowInput(const FieldClock& clock);
  // The standard the chip reports (0..7, into FP 0xF1 bits 3-5), whatever the input.
  void SetDetectedStandard(uint8_t detected);

 protected:
  uint16_t FpReadValue(uint16_t address, uint16_t stored) const override;

 private:
  const FieldClock* input_ = nullptr;  // under the chip's lock
  std::optional<uint8_t> detected_;
};

}  // namespace SimBoard
