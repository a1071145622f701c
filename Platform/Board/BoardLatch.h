// Guest device 7, the board latch: register 0 bit 0 is the field indicator (toggling at each
// field start), bit 1 the vertical sync, active low for the first half millisecond of a field.
#pragma once

#include <atomic>
#include <cstdint>

#include "Board/FieldClock.h"
#include "Board/GuestBus.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class BoardLatch : public GuestDevice {
 public:
  static constexpr uint8_t kFieldBit = 0x01;
  static constexpr uint8_t kVSyncBit = 0x02;  // 0 while the sync is active
  static constexpr Machine::Time kVSyncLength = 5000;  // 0.5 ms

  explicit BoardLatch(const FieldClock& clock) : clock_(clock) {}

  // The latch value at a given time (what a read returns then).
  uint8_t ValueAt(Machine::Time time) const;

  bool GuestRead(uint8_t reg, uint8_t& value) override;
  bool GuestWrite(uint8_t reg, uint8_t value) override;

  void SetPresent(bool present) { present_ = present; }
  const WriteLog& Writes() const { return writes_; }

 private:
  const FieldClock& clock_;
  std::atomic<bool> present_{true};
  WriteLog writes_;
};

}  // namespace SimBoard
