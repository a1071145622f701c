// The MSE3000 video encoder on the IM bus: 42 registers written at IM address 0xA9 and a
// command register file at 0xA8 (the command word's register and value). It never answers, so
// an absent chip only shows in what it did not take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Board/ImBus.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class Mse3000 : public ImDevice {
 public:
  static constexpr uint8_t kCommandAddress = 0xA8;
  static constexpr uint8_t kRegisterAddress = 0xA9;
  static constexpr size_t kRegisters = 42;

  void AttachTo(ImBus& bus) { bus.Attach(this); }
  void SetPresent(bool present);

  uint8_t Get(size_t reg) const;
  std::array<uint8_t, kRegisters> Image() const;
  // Register writes in order (Where = register, Width 1); writes past register 41 are dropped,
  // counted and a verifier failure.
  const WriteLog& Writes() const { return writes_; }
  // Command writes in order (Where = command register, Value = its value).
  const WriteLog& Commands() const { return commands_; }
  uint32_t Dropped() const;

  void ImWrite(uint8_t address, uint8_t reg, uint8_t value) override;

 private:
  mutable std::mutex lock_;
  bool present_ = true;
  std::array<uint8_t, kRegisters> regs_{};
  uint32_t dropped_ = 0;
  WriteLog writes_;
  WriteLog commands_;
};

}  // namespace SimBoard
