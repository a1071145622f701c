// Guest device 5: read once when the audio codec starts; it answers every cycle.
#pragma once

#include <atomic>
#include <cstdint>

#include "Board/GuestBus.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class GuestConstant : public GuestDevice {
 public:
  explicit GuestConstant(uint8_t value = 0) : value_(value) {}

  bool GuestRead(uint8_t reg, uint8_t& value) override;
  bool GuestWrite(uint8_t reg, uint8_t value) override;

  void SetValue(uint8_t value) { value_ = value; }
  void SetPresent(bool present) { present_ = present; }
  uint32_t Reads() const { return reads_; }
  const WriteLog& Writes() const { return writes_; }

 private:
  std::atomic<uint8_t> value_;
  std::atomic<bool> present_{true};
  std::atomic<uint32_t> reads_{0};
  WriteLog writes_;
};

}  // namespace SimBoard
