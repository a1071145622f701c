/*
 * Gives the shared decoder model this chip's register layout and self-clearing control bits; FP
 * reads keep the base class behaviour.
 */
#include "Board/Vpx3225.h"

namespace SimBoard {

namespace {
constexpr VpxLayout kLayout{Vpx3225::kAddress,     0x36, 0x37, 0x38, 0x35, Vpx3225::kFpVersion, Vpx3225::kFpControl,
                            Vpx3225::kControlWindowLatch, Vpx3225::kFpWindow};
}  // namespace

Vpx3225::Vpx3225(uint16_t partNumber, uint16_t version) : VpxChip(kLayout, partNumber, version) {
  AddLatchRegister(kFpControl, kControlLatchBits);
}

}  // namespace SimBoard
