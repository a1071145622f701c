// What the emulated PCI bus sees of a board: its identity, one memory window of 32-bit
// registers (with byte lanes), and one shared interrupt line.
#pragma once

#include <cstdint>
#include <functional>

namespace SimBoard {

struct PciIdentity {
  uint16_t VendorId;
  uint16_t DeviceId;
  uint16_t SubsystemVendorId;
  uint16_t SubsystemId;
  uint8_t Revision;
};

class PciDevice {
 public:
  virtual ~PciDevice() = default;

  virtual const PciIdentity& Identity() const = 0;
  // Length in bytes of the register window (the one memory BAR).
  virtual uint32_t WindowLength() const = 0;

  // Offsets are bytes from the start of the window. 32-bit accesses must be 4-aligned.
  virtual uint32_t Read32(uint32_t offset) = 0;
  virtual void Write32(uint32_t offset, uint32_t value) = 0;
  virtual uint8_t Read8(uint32_t offset) = 0;
  virtual void Write8(uint32_t offset, uint8_t value) = 0;

  // The line is reported on every change of level (and once, with the current level, when
  // the callback is installed). Called without any lock of the device held, so the callback
  // may read and write registers.
  virtual void SetInterruptLine(std::function<void(bool asserted)> line) = 0;
  virtual bool InterruptAsserted() const = 0;
};

}  // namespace SimBoard
