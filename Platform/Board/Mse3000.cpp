/*
 * Models a write-only chip on the IM bus: ImWrite sorts incoming bytes by bus address into the
 * command log or the register image with its own log. One mutex covers the presence flag, the
 * image and the drop count, so Image returns one consistent copy.
 */
#include "Board/Mse3000.h"

#include <stdexcept>

#include "Win/Verifier.h"

namespace SimBoard {

void Mse3000::SetPresent(bool present) {
  std::lock_guard<std::mutex> hold(lock_);
  present_ = present;
}

uint8_t Mse3000::Get(size_t reg) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (reg >= kRegisters) throw std::out_of_range("MSE3000 has registers 0-41");
  return regs_[reg];
}

std::array<uint8_t, Mse3000::kRegisters> Mse3000::Image() const {
  std::lock_guard<std::mutex> hold(lock_);
  return regs_;
}

uint32_t Mse3000::Dropped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dropped_;
}

void Mse3000::ImWrite(uint8_t address, uint8_t reg, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  // An absent chip leaves no trace: nothing is stored, logged or counted as dropped.
  if (!present_) return;
  if (address == kCommandAddress) {
    commands_.Add(reg, 1, value);
    return;
  }
  if (address != kRegisterAddress) return;
  if (reg >= kRegisters) {
    ++dropped_;
    Verifier::Fail("MSE3000: write to register %u, past register 41", static_cast<unsigned>(reg));
    return;
  }
  regs_[reg] = value;
  writes_.Add(reg, 1, value);
}

}  // namespace SimBoard
