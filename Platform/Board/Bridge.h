// The PCI bridge of the board at register level. Registers are plain 32-bit storage (with a
// log of every write; the registers whose fields the driver uses keep only their implemented
// bits) except the ones the driver relies on for behaviour: the GPIO lines with
// the board id on their inputs, write-1-to-clear interrupt status with its enables and the
// line they drive, the I2C lines, and the guest-bus post office. Later models of the board
// (code and overlay DMA, chips) attach through the guest bus, the I2C bus, RaiseInterrupt,
// the GPIO input sources and the write observers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Board/GuestBus.h"
#include "Board/I2cBus.h"
#include "Board/PciDevice.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class Bridge : public PciDevice {
 public:
  static constexpr uint32_t kWindowLength = 0x1000;

  static constexpr uint32_t kVfeHConfig = 0x000;   // bit 30 sync polarity, bits 0-19 start and end
  static constexpr uint32_t kVfeVConfig = 0x004;   // same layout
  static constexpr uint32_t kVfeConfigWritable = 0x400FFFFF;  // the other bits read 0
  static constexpr uint32_t kGpioControl = 0x028;  // bits 0-7: line directions, 1 = input
  static constexpr uint32_t kGpio = 0x02C;         // bits 24-31: the eight lines
  static constexpr uint32_t kIntStatus = 0x03C;
  static constexpr uint32_t kIntControl = 0x040;
  static constexpr uint32_t kI2cLines = 0x044;     // bit 0 SCL, bit 1 SDA
  static constexpr uint32_t kPostOffice = 0x200;
  static constexpr uint32_t kGuestTiming = 0x12C;  // bits 0-3: the guest-bus cycle timing

  static constexpr uint32_t kIntGirq1 = 0x40000000;
  static constexpr uint32_t kIntGirq0 = 0x20000000;
  static constexpr uint32_t kIntCodeReport = 0x10000000;
  static constexpr uint32_t kIntJpegReport = 0x08000000;
  static constexpr uint32_t kIntSources = 0x78000000;
  static constexpr uint32_t kIntPinEnable = 0x01000000;
  static constexpr int kGpioShift = 24;

  Bridge(const PciIdentity& identity, uint8_t boardId);

  // PciDevice.
  const PciIdentity& Identity() const override { return identity_; }
  uint32_t WindowLength() const override { return kWindowLength; }
  uint32_t Read32(uint32_t offset) override;
  void Write32(uint32_t offset, uint32_t value) override;
  uint8_t Read8(uint32_t offset) override;
  void Write8(uint32_t offset, uint8_t value) override;
  void SetInterruptLine(std::function<void(bool asserted)> line) override;
  bool InterruptAsserted() const override;

  // Device side.
  void RaiseInterrupt(uint32_t statusBits);
  // A unit of the bridge that answers reads of a register itself.
  void SetReadHook(uint32_t offset, std::function<uint32_t()> read);
  // A unit of the bridge clears bits it reports through (not a driver write: not logged).
  void DeviceClear(uint32_t offset, uint32_t bits);
  // The stored value of a register, without the side effects of a read.
  uint32_t Stored(uint32_t offset) const;
  GuestBus& Guest() { return guest_; }
  I2cBus& I2c() { return i2c_; }

  // External levels of the GPIO lines when they are inputs: the board id, unless a chip
  // drives a line (an encoder's field line, for one).
  void SetBoardId(uint8_t id);
  void SetGpioInputSource(int line, std::function<bool()> level);
  // The lines the bridge drives, and which lines are inputs, after every change.
  void AddGpioListener(std::function<void(uint8_t outputLatch, uint8_t inputs)> listener);
  // Every register write, after it took effect (offset of the register, value stored).
  void AddWriteObserver(std::function<void(uint32_t offset, uint32_t value)> observer);

  // Switches: an absent bridge reads all ones and ignores writes; stuck bits keep their value
  // whatever is written (a failing register).
  void SetPresent(bool present);
  void SetStuckBits(uint32_t offset, uint32_t mask, uint32_t value);

  const WriteLog& Writes() const { return writes_; }

 private:
  uint32_t ReadLocked(std::unique_lock<std::mutex>& held, uint32_t offset);
  void Write(uint32_t offset, uint32_t value, uint32_t lanes, uint8_t width, uint32_t logged);
  uint8_t GpioInputsLocked() const;
  bool LineLocked() const { return (regs_[kIntControl / 4] & kIntPinEnable) && (status_ & regs_[kIntControl / 4] & kIntSources); }
  void NotifyLine();
  bool CheckAccess(uint32_t offset, uint32_t align, const char* what) const;
  static uint32_t WritableBits(uint32_t offset);

  const PciIdentity identity_;
  mutable std::mutex lock_;
  std::array<uint32_t, kWindowLength / 4> regs_{};
  std::array<uint32_t, kWindowLength / 4> stuckMask_{};
  std::array<uint32_t, kWindowLength / 4> stuckValue_{};
  uint32_t status_ = 0;
  uint8_t boardId_;
  std::array<std::function<bool()>, 8> inputSources_{};
  bool present_ = true;
  bool line_ = false;
  bool lineReported_ = false;
  std::function<void(bool)> lineCallback_;
  std::recursive_mutex notifyLock_;  // keeps line reports in order; the handler may re-enter
  std::vector<std::function<void(uint8_t, uint8_t)>> gpioListeners_;
  // Replaced whole when an observer is added, so a write takes the list without copying it.
  using WriteObservers = std::vector<std::function<void(uint32_t, uint32_t)>>;
  std::shared_ptr<const WriteObservers> writeObservers_ = std::make_shared<const WriteObservers>();
  std::array<std::function<uint32_t()>, kWindowLength / 4> readHooks_{};
  GuestBus guest_;
  I2cBus i2c_;
  WriteLog writes_;
};

}  // namespace SimBoard
