#include "Board/Vpx3220.h"

namespace SimBoard {

namespace {
constexpr VpxLayout kLayout{Vpx3220::kAddress, 0x26, 0x27, 0x28, 0x29, Vpx3220::kFpVersion, 0x8A, 0x8D};
}  // namespace

Vpx3220::Vpx3220(uint16_t partNumber, uint16_t version) : VpxChip(kLayout, partNumber, version) {
  AddLatchRegister(kFpControl, kControlLatchBits);
  AddLatchRegister(kFpStandard, kStandardLatchBit);
  AddStatusBits(kFpDetect, kDetectBits);
}

void Vpx3220::SetDetectedStandard(uint8_t detected) {
  const uint16_t word = GetFp(kFpDetect);
  SetFp(kFpDetect, static_cast<uint16_t>((word & ~kDetectBits) | ((detected & 7) << 3)));
}

}  // namespace SimBoard
