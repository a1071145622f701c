/*
 * Answers a read of any register with one stored value and logs writes without changing it; while
 * absent it answers neither.
 */
#include "Board/GuestConstant.h"

namespace SimBoard {

bool GuestConstant::GuestRead(uint8_t reg, uint8_t& value) {
  if (!present_) return false;
  ++reads_;
  value = value_;
  return true;
}

bool GuestConstant::GuestWrite(uint8_t reg, uint8_t value) {
  if (!present_) return false;
  writes_.Add(reg, 1, value);
  return true;
}

}  // namespace SimBoard
