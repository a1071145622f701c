/*
 * Backs the bus's byte callbacks with an array of registers and one running pointer, all under the
 * object's own mutex. The size must not be zero, because the pointer is reduced modulo it.
 */
#include "Board/I2cRegisterFile.h"

namespace SimBoard {

I2cRegisterFile::I2cRegisterFile(uint8_t address, size_t size) : I2cSlave(address), regs_(size, 0) {}

uint8_t I2cRegisterFile::Get(size_t reg) const {
  std::lock_guard<std::mutex> hold(lock_);
  return regs_.at(reg);
}

void I2cRegisterFile::Set(size_t reg, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  regs_.at(reg) = value;
}

void I2cRegisterFile::OnAddressed(bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  // A read leaves pointer_ alone, so writing 0x10 and then reading after a repeated start returns
  // register 0x10 first.
  expectPointer_ = !read;
}

bool I2cRegisterFile::OnWrite(uint8_t byte) {
  std::lock_guard<std::mutex> hold(lock_);
  if (expectPointer_) {
    expectPointer_ = false;
    pointer_ = byte % regs_.size();
    return true;
  }
  regs_[pointer_] = byte;
  writes_.Add(static_cast<uint32_t>(pointer_), 1, byte);
  pointer_ = (pointer_ + 1) % regs_.size();
  return true;
}

uint8_t I2cRegisterFile::OnRead() {
  std::lock_guard<std::mutex> hold(lock_);
  const uint8_t value = regs_[pointer_];
  pointer_ = (pointer_ + 1) % regs_.size();
  return value;
}

}  // namespace SimBoard
