// The IM bus of the MSE3000 encoder, on the I2C lines plus the GPIO ident line: with the
// ident line low the address byte is clocked in, with it high the register and value bytes,
// all least significant bit first on SCL rising edges; the next fall of the ident line
// commits the write. Clocks while the bus is idle (ordinary I2C traffic) are ignored.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Board/I2cBus.h"
#include "Kernel/MachineClock.h"

namespace SimBoard {

struct ImCommit {
  Machine::Time Time;
  uint8_t Address;
  uint8_t Register;
  uint8_t Value;
};

// A chip listening on the IM bus.
class ImDevice {
 public:
  virtual ~ImDevice() = default;
  virtual void ImWrite(uint8_t address, uint8_t reg, uint8_t value) = 0;
};

class ImBus : public I2cLineObserver {
 public:
  void Attach(ImDevice* device);
  // The level of the ident line (GPIO line 6).
  void SetIdent(bool high);

  void OnStart() override;
  void OnClockRise(bool sda) override;

  std::vector<ImCommit> Commits() const;
  // Writes cut short, each also a verifier failure: the ident line fell with a partial data
  // phase (torn), or rose with a partial address (dropped).
  uint32_t Torn() const;
  uint32_t Dropped() const;

 private:
  enum class Phase { Idle, Address, Data };

  mutable std::mutex lock_;
  std::vector<ImDevice*> devices_;
  bool ident_ = true;
  Phase phase_ = Phase::Idle;
  int bits_ = 0;
  uint8_t address_ = 0;
  uint16_t data_ = 0;
  uint32_t torn_ = 0;
  uint32_t dropped_ = 0;
  std::vector<ImCommit> commits_;
};

}  // namespace SimBoard
