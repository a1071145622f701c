// What the VPX video decoders share: 8-bit I2C registers, and 12-bit FP registers with 16-bit
// addresses reached through an I2C window (a read-address and a write-address register, a
// 16-bit data register and a status register whose bit 2 says the FP interface is busy).
//
// Each FP access keeps the interface busy for a few status reads; an access started while it
// is busy is a verifier failure. Latch bits of the control words clear themselves after a few
// reads once the chip has taken the change over; the scaler window 1 takes effect when the
// control word's window latch is set, so the window the chip works with is the one latched.
// Tests switch both off ("busy stuck", "latch never clears").
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "Board/I2cBus.h"
#include "Board/VideoWindow.h"
#include "Board/WriteLog.h"

namespace SimBoard {

struct VpxLayout {
  uint8_t Address;          // 8-bit I2C write address
  uint8_t FpReadAddress;    // I2C register taking the FP address of a read
  uint8_t FpWriteAddress;   // I2C register taking the FP address of a write
  uint8_t FpData;           // I2C register of the 16-bit FP data
  uint8_t FpStatus;         // I2C register with the busy bit
  uint16_t VersionRegister; // FP register holding the chip version (read-only)
  uint16_t ControlRegister; // FP control and latch word
  uint16_t WindowLatch;     // control-word bits that take window 1 over
  uint16_t Window;          // first of window 1's six FP registers
};

// Window 1 of the scaler as the chip took it over: vertical begin, lines in and out per field,
// horizontal begin, length and pixels out per line.
struct VpxWindow {
  uint16_t VerticalBegin;
  uint16_t LinesIn;
  uint16_t LinesOut;
  uint16_t HorizontalBegin;
  uint16_t Length;
  uint16_t Pixels;
  bool operator==(const VpxWindow&) const = default;
};

class VpxChip : public I2cSlave {
 public:
  static constexpr uint8_t kFpBusy = 0x04;
  static constexpr uint8_t kPartLow = 0x01;   // I2C registers of the part number
  static constexpr uint8_t kPartHigh = 0x02;
  static constexpr uint16_t kFpMask = 0x0FFF;
  static constexpr uint32_t kDefaultBusyReads = 1;
  static constexpr uint32_t kDefaultLatchReads = 2;

  VpxChip(const VpxLayout& layout, uint16_t partNumber, uint16_t version);

  const VpxLayout& Layout() const { return layout_; }
  // The size of the picture the chip puts out: window 1 as latched (nothing before the first
  // latch).
  VideoWindow OutputWindow() const;

  // Direct access for tests, without the side effects of a bus access.
  uint8_t GetI2c(uint8_t reg) const;
  void SetI2c(uint8_t reg, uint8_t value);
  uint16_t GetFp(uint16_t address) const;
  void SetFp(uint16_t address, uint16_t value);

  void SetPartNumber(uint16_t part);
  void SetVersion(uint16_t version);
  // Status reads that show busy after each FP access.
  void SetBusyReads(uint32_t reads);
  void SetBusyStuck(bool stuck);
  // Reads of a control word that still show its latch bits set after a write set them.
  void SetLatchReads(uint32_t reads);
  void SetLatchNeverClears(bool never);

  // Logs: I2C register writes (Where = register, Width 1) and FP writes (Where = FP address,
  // Width 2), each in order.
  const WriteLog& I2cWrites() const { return i2cWrites_; }
  const WriteLog& FpWrites() const { return fpWrites_; }
  // FP reads of one register, and FP accesses started while the interface was busy (each
  // also a verifier failure).
  uint32_t FpReads(uint16_t address) const;
  uint32_t BusyViolations() const;
  // Window 1 at the last window latch; none before the first. Tests may set it as though the
  // chip had latched it, behind the driver's back.
  std::optional<VpxWindow> Window() const;
  void SetWindow(const VpxWindow& window);

 protected:
  // A control word: these bits clear themselves after the latch reads.
  void AddLatchRegister(uint16_t address, uint16_t selfClearing);
  // Bits of an FP register the chip drives (a write leaves them alone).
  void AddStatusBits(uint16_t address, uint16_t bits);

  // What an FP read answers for a register holding `stored`; called under Lock().
  virtual uint16_t FpReadValue(uint16_t address, uint16_t stored) const;
  std::mutex& Lock() const { return lock_; }

  void OnAddressed(bool read) override;
  bool OnWrite(uint8_t byte) override;
  uint8_t OnRead() override;

 private:
  struct Latch {
    uint16_t Bits;      // self-clearing bits
    uint16_t Pending;   // of those, set and not yet cleared
    uint32_t ReadsLeft; // reads that still show them
  };

  bool BusyLocked() const { return busyStuck_ || busyLeft_ > 0; }
  void StartAccessLocked();
  // Counted, and a verifier failure: the driver must wait for the interface.
  void NoteBusyViolationLocked(const char* what);
  void FpWriteLocked(uint16_t address, uint16_t value);
  uint16_t FpReadLocked(uint16_t address);
  void TakeWordLocked(uint16_t word);
  void LatchWindowLocked();

  const VpxLayout layout_;
  mutable std::mutex lock_;
  std::vector<uint8_t> i2c_;
  std::map<uint16_t, uint16_t> fp_;
  std::map<uint16_t, Latch> latches_;
  std::map<uint16_t, uint16_t> statusBits_;
  std::map<uint16_t, uint32_t> fpReads_;
  WriteLog i2cWrites_;
  WriteLog fpWrites_;

  uint32_t busyReads_ = kDefaultBusyReads;
  uint32_t busyLeft_ = 0;
  bool busyStuck_ = false;
  uint32_t latchReads_ = kDefaultLatchReads;
  bool latchNeverClears_ = false;
  uint32_t violations_ = 0;
  std::optional<VpxWindow> window_;

  uint8_t pointer_ = 0;
  bool expectPointer_ = false;
  bool haveHigh_ = false;  // first byte of a 16-bit word written
  uint8_t high_ = 0;
  bool readLow_ = false;   // next data-register byte read is the low byte
  uint16_t fpAddress_ = 0;
  uint16_t dataLatch_ = 0;
};

}  // namespace SimBoard
