// The board's serial control bus at bit level, as the bridge's line register drives it.
//
// The master (the bridge's register 0x044) and every slave drive the two lines open-drain;
// a line is high only when nobody pulls it low. START and STOP are SDA edges while SCL is
// high, slaves sample on SCL rising edges and change SDA while SCL is low. When the master
// changes both lines in one write, the change that cannot form a START or STOP is taken to
// come first (SCL falling before an SDA change, an SDA change before SCL rising).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Kernel/MachineClock.h"

namespace SimBoard {

// One addressing of a slave: the address byte and what followed it up to the next START
// or STOP. Write segments list the slave's acknowledgements, read segments the master's.
struct I2cSegment {
  uint8_t Address;  // as sent, read/write bit included
  bool AddressAcked;
  std::vector<uint8_t> Bytes;
  std::vector<bool> Acks;
  bool Read() const { return (Address & 1) != 0; }
};

struct I2cTransaction {
  Machine::Time Start;
  Machine::Time End;
  std::vector<I2cSegment> Segments;  // more than one: repeated starts
  bool Stopped;                      // ended by a STOP (not abandoned)
};

class I2cBus;

// A chip on the bus. The bus handles bits, acknowledge slots and clock stretching; the chip
// sees bytes and, at the end, whole transactions in its log.
class I2cSlave {
 public:
  explicit I2cSlave(uint8_t address) : address_(address) {}
  virtual ~I2cSlave() = default;

  uint8_t Address() const { return address_; }

  // Switches for absence and faults.
  void SetPresent(bool present);
  // Stop acknowledging written data bytes after this many in a transaction (-1: never).
  void SetNackAfter(int bytes);
  // Hold SCL low for this many reads of the lines at the first bit of every byte sent to the
  // master (0: no stretching).
  void SetClockStretch(uint32_t reads);

  std::vector<I2cTransaction> Transactions() const;
  void ClearTransactions();

 protected:
  // The chip's behaviour. OnAddressed comes after each address byte that names it.
  virtual void OnAddressed(bool read) {}
  // A written data byte; return false to not acknowledge it.
  virtual bool OnWrite(uint8_t byte) = 0;
  // The next byte for the master.
  virtual uint8_t OnRead() = 0;
  virtual void OnStop() {}

 private:
  friend class I2cBus;
  const uint8_t address_;
  mutable std::mutex lock_;
  bool present_ = true;
  int nackAfter_ = -1;
  uint32_t stretch_ = 0;
  std::vector<I2cTransaction> log_;
};

// Watches the raw lines (the IM bus shares them).
class I2cLineObserver {
 public:
  virtual ~I2cLineObserver() = default;
  virtual void OnStart() {}
  virtual void OnClockRise(bool sda) = 0;
};

class I2cBus {
 public:
  static constexpr uint8_t kScl = 0x01;
  static constexpr uint8_t kSda = 0x02;

  // A slave added later at an address already taken answers in place of the earlier one.
  void AddSlave(I2cSlave* slave);
  void RemoveSlave(I2cSlave* slave);
  void AddObserver(I2cLineObserver* observer);

  // The master's drive: bit 0 SCL, bit 1 SDA, 1 = released.
  void WriteLines(uint8_t master);
  // The line levels; a read is what a clock stretch counts down.
  uint8_t ReadLines();
  // The levels without counting as a read.
  uint8_t Lines() const;

  // Closes an open transaction without a STOP (the lines were used for something else).
  void Abandon();

  std::vector<I2cTransaction> Transactions() const;
  void ClearTransactions();

 private:
  enum class Phase { Idle, Address, AckFromSlave, WriteData, ReadData, AckFromMaster, Ignore };

  void SetMasterLocked(bool scl, bool sda);
  void UpdateLocked();
  void OnStartLocked();
  void OnStopLocked();
  void OnClockRiseLocked(bool sda);
  void OnClockFallLocked();
  void CloseSegmentLocked();
  void CloseTransactionLocked(bool stopped);
  void LoadReadByteLocked();
  bool EffectiveScl() const { return masterScl_ && stretchLeft_ == 0; }
  bool EffectiveSda() const { return masterSda_ && !slaveSdaLow_; }

  mutable std::mutex lock_;
  std::vector<I2cSlave*> slaves_;
  std::vector<I2cLineObserver*> observers_;
  bool masterScl_ = true;
  bool masterSda_ = true;
  bool slaveSdaLow_ = false;
  uint32_t stretchLeft_ = 0;
  bool stretchedThisByte_ = false;
  bool scl_ = true;  // levels as last processed
  bool sda_ = true;

  Phase phase_ = Phase::Idle;
  int bits_ = 0;
  uint8_t shift_ = 0;
  uint8_t readByte_ = 0;
  bool lastAck_ = false;
  bool masterAck_ = false;
  I2cSlave* active_ = nullptr;
  bool open_ = false;
  I2cTransaction current_{};
  std::vector<I2cSlave*> addressed_;
  std::vector<I2cTransaction> log_;
};

}  // namespace SimBoard
