/*
 * Derives the field and sync bits from the field clock at read time; writes are only logged.
 */
#include "Board/BoardLatch.h"

namespace SimBoard {

uint8_t BoardLatch::ValueAt(Machine::Time time) const {
  const FieldClock::State state = clock_.At(time);
  uint8_t value = (state.Field & 1) ? kFieldBit : 0;
  // At 4999 ticks into a field the sync bit reads 0, at 5000 it reads 1.
  const bool syncActive = state.Signal && time - state.FieldStart < kVSyncLength;
  if (!syncActive) value |= kVSyncBit;
  return value;
}

bool BoardLatch::GuestRead(uint8_t reg, uint8_t& value) {
  if (!present_) return false;
  value = ValueAt(Machine::Peek());
  return true;
}

bool BoardLatch::GuestWrite(uint8_t reg, uint8_t value) {
  if (!present_) return false;
  writes_.Add(reg, 1, value);
  return true;
}

}  // namespace SimBoard
