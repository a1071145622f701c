/*
 * Gives the shared decoder model this family's register layout and self-clearing bits, and
 * overrides the FP read so that the detected standard is worked out at the moment of reading.
 */
#include "Board/Vpx3220.h"

namespace SimBoard {

namespace {
constexpr VpxLayout kLayout{Vpx3220::kAddress,     0x26, 0x27, 0x28, 0x29, Vpx3220::kFpVersion, Vpx3220::kFpControl,
                            Vpx3220::kControlWindowLatch, Vpx3220::kFpWindow};
}  // namespace

Vpx3220::Vpx3220(uint16_t partNumber, uint16_t version) : VpxChip(kLayout, partNumber, version) {
  AddLatchRegister(kFpControl, kControlLatchBits);
  AddLatchRegister(kFpStandard, kStandardLatchBit);
  AddStatusBits(kFpDetect, kDetectBits);
}

void Vpx3220::FollowInput(const FieldClock& clock) {
  std::lock_guard<std::mutex> hold(Lock());
  input_ = &clock;
}

void Vpx3220::SetDetectedStandard(uint8_t detected) {
  std::lock_guard<std::mutex> hold(Lock());
  detected_ = detected & 7;
}

uint16_t Vpx3220::FpReadValue(uint16_t address, uint16_t stored) const {
  if (address != kFpDetect) return stored;
  uint8_t detected = (stored & kDetectBits) >> 3;
  // A value set by a test wins over the watched clock; with neither, the stored bits are reported.
  if (detected_) {
    detected = *detected_;
  } else if (input_) {
    detected = input_->Lines() == LineSystem::Lines525 ? kDetected525 : kDetected625;
  }
  // Detected 1 becomes 0x08 here, and the bits outside the field pass through.
  return static_cast<uint16_t>((stored & ~kDetectBits) | detected << 3);
}

}  // namespace SimBoard
