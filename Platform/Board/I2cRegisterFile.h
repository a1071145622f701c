// A generic I2C chip: a file of 8-bit registers. The first byte written after the address is
// the register pointer; every byte written or read after it steps the pointer (wrapping at
// the end of the file).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Board/I2cBus.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class I2cRegisterFile : public I2cSlave {
 public:
  I2cRegisterFile(uint8_t address, size_t size = 256);

  uint8_t Get(size_t reg) const;
  void Set(size_t reg, uint8_t value);
  // Register writes in order (Where = register, Width 1).
  const WriteLog& Writes() const { return writes_; }

 protected:
  void OnAddressed(bool read) override;
  bool OnWrite(uint8_t byte) override;
  uint8_t OnRead() override;

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> regs_;
  size_t pointer_ = 0;
  bool expectPointer_ = false;
  WriteLog writes_;
};

}  // namespace SimBoard
