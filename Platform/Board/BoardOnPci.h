// Puts a simulated board on the emulated PCI bus: its register window as a register-window
// device and its interrupt output as an interrupt line, gathered into the device model the
// bus plugs. The board and this adapter must outlive the device's presence on the bus.
#pragma once

#include "Board/LumoBoard.h"
#include "Board/PciDevice.h"
#include "Kernel/IoSpace.h"
#include "Kernel/KeInterrupt.h"
#include "Kernel/PciBus.h"

namespace SimBoard {

class BoardOnPci : public Machine::IoSpaceDevice {
 public:
  explicit BoardOnPci(PciDevice& device);
  explicit BoardOnPci(LumoBoard& board) : BoardOnPci(board.Pci()) {}
  ~BoardOnPci() override;
  BoardOnPci(const BoardOnPci&) = delete;
  BoardOnPci& operator=(const BoardOnPci&) = delete;

  // What Machine::Pnp::PlugPciDevice takes.
  Machine::Pci::DeviceModel Model();
  Machine::InterruptLine& Line() { return line_; }

  ULONG Read32(ULONG offset) override { return device_.Read32(offset); }
  void Write32(ULONG offset, ULONG value) override { device_.Write32(offset, value); }
  UCHAR Read8(ULONG offset) override { return device_.Read8(offset); }
  void Write8(ULONG offset, UCHAR value) override { device_.Write8(offset, value); }

 private:
  PciDevice& device_;
  Machine::InterruptLine line_;
};

}  // namespace SimBoard
