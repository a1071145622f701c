// The ADV7176 video encoder on the I2C bus (write address 0x54 or 0x56): a file of 8-bit
// registers behind a register pointer, as every write is kept and read back. The driver reads
// registers 0, 1, 7 and 13 back to change single bits, so they must hold what was written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Board/I2cRegisterFile.h"

namespace SimBoard {

class Adv7176 : public I2cRegisterFile {
 public:
  static constexpr uint8_t kAddress = 0x54;
  static constexpr uint8_t kAddressAlt = 0x56;
  static constexpr size_t kRegisters = 0x40;

  static constexpr size_t kMode0 = 0;
  static constexpr size_t kMode1 = 1;
  static constexpr size_t kTiming0 = 7;
  static constexpr size_t kMode4 = 13;
  static constexpr uint8_t kMode1Off = 0x78;      // bits 3-6: the DACs off
  static constexpr uint8_t kMode1ColourBar = 0x80;

  explicit Adv7176(uint8_t address = kAddress) : I2cRegisterFile(address, kRegisters) {}

  // Encoding: register 1 has none of its DAC-off bits set.
  bool Encoding() const { return (Get(kMode1) & kMode1Off) == 0; }
  bool ColourBars() const { return (Get(kMode1) & kMode1ColourBar) != 0; }
  // The subcarrier frequency word of registers 2-5 (register 2 the lowest byte).
  uint32_t Subcarrier() const;
};

}  // namespace SimBoard
