// The TEA6415 video crosspoint switch on the I2C bus (write address 0x06 or 0x86): eight
// inputs, six outputs, set by bare one-byte writes of a crosspoint code. Bits 0-2 of a code
// name the input, bits 3-5 the output it is connected to; codes naming no output (6 or 7) are
// taken and kept but connect nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Board/I2cBus.h"

namespace SimBoard {

class Tea6415 : public I2cSlave {
 public:
  static constexpr uint8_t kAddress = 0x06;
  static constexpr uint8_t kAddressAlt = 0x86;
  static constexpr size_t kOutputs = 6;
  static constexpr int kUnconnected = -1;

  explicit Tea6415(uint8_t address = kAddress) : I2cSlave(address) { inputs_.fill(kUnconnected); }

  // Every code received, in order.
  std::vector<uint8_t> Codes() const;
  void ClearCodes();
  // The input an output is connected to, or kUnconnected.
  int InputOf(size_t output) const;

 protected:
  bool OnWrite(uint8_t byte) override;
  uint8_t OnRead() override { return 0xFF; }  // the chip has nothing to read

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> codes_;
  std::array<int, kOutputs> inputs_{};
};

}  // namespace SimBoard
