/*
 * Models a decoder's register file behind an I2C slave: the first byte after a write address sets
 * the register pointer, and each accepted data byte is stored there and moves the pointer on.
 * Reads answer a status byte set from outside.
 */
#include "Board/Saa7110.h"

#include <stdexcept>

namespace SimBoard {

uint8_t Saa7110::Get(size_t reg) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (reg >= kRegisters) throw std::out_of_range("SAA7110 has registers 0x00-0x34");
  return regs_[reg];
}

std::array<uint8_t, Saa7110::kRegisters> Saa7110::Image() const {
  std::lock_guard<std::mutex> hold(lock_);
  return regs_;
}

LineSystem Saa7110::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return (regs_[kFieldTiming] & kField60Hz) ? LineSystem::Lines525 : LineSystem::Lines625;
}

void Saa7110::SetStatus(uint8_t status) {
  std::lock_guard<std::mutex> hold(lock_);
  status_ = status;
}

void Saa7110::OnAddressed(bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  expectPointer_ = !read;
}

bool Saa7110::OnWrite(uint8_t byte) {
  std::lock_guard<std::mutex> hold(lock_);
  if (expectPointer_) {
    expectPointer_ = false;
    pointer_ = byte;
    return pointer_ < kRegisters;
  }
  // Storing register 0x34 leaves the pointer at 0x35, so the next byte is refused rather than
  // wrapping to 0.
  if (pointer_ >= kRegisters) return false;
  regs_[pointer_] = byte;
  writes_.Add(static_cast<uint32_t>(pointer_), 1, byte);
  ++pointer_;
  return true;
}

uint8_t Saa7110::OnRead() {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

}  // namespace SimBoard
