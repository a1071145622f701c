// The SAA7110 video decoder on the I2C bus (write address 0x9C). The driver only writes it:
// a sub-address byte, then data bytes that step the sub-address, so the 53 registers
// 0x00-0x34 load in one stream. A sub-address or data byte past the last register is not
// acknowledged. A read answers the chip's status byte. Bit 6 of register 0x0F selects the
// 60 Hz field timing: the chip then takes a 525-line signal.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "Board/FieldClock.h"
#include "Board/I2cBus.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class Saa7110 : public I2cSlave {
 public:
  static constexpr uint8_t kAddress = 0x9C;
  static constexpr size_t kRegisters = 0x35;
  static constexpr size_t kFieldTiming = 0x0F;
  static constexpr uint8_t kField60Hz = 0x40;

  explicit Saa7110(uint8_t address = kAddress) : I2cSlave(address) {}

  uint8_t Get(size_t reg) const;
  std::array<uint8_t, kRegisters> Image() const;
  // The line system the chip is set to decode.
  LineSystem Lines() const;
  void SetStatus(uint8_t status);
  // Register writes in order (Where = register, Width 1).
  const WriteLog& Writes() const { return writes_; }

 protected:
  void OnAddressed(bool read) override;
  bool OnWrite(uint8_t byte) override;
  uint8_t OnRead() override;

 private:
  mutable std::mutex lock_;
  std::array<uint8_t, kRegisters> regs_{};
  uint8_t status_ = 0;
  size_t pointer_ = 0;
  bool expectPointer_ = false;
  WriteLog writes_;
};

}  // namespace SimBoard
