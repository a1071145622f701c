// The emulated machine the example runs on: its clock (real time, or simulated time as fast as
// the host can go), the board driver known to the Plug and Play manager, and one simulated
// board of a preset plugged into its PCI bus, its video source running the chosen standard.
#pragma once

#include <memory>
#include <string>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "DemoOptions.h"
#include "Kernel/PnpManager.h"

namespace CaptureDemo {

class EmulatedMachine {
 public:
  EmulatedMachine(SimBoard::BoardPreset preset, Standard standard, bool simulatedTime);
  // Removes the board (the driver unloads with its last board) and forgets the driver.
  ~EmulatedMachine();
  EmulatedMachine(const EmulatedMachine&) = delete;
  EmulatedMachine& operator=(const EmulatedMachine&) = delete;

  // Plugs the board: the Plug and Play manager loads the driver, adds and starts the board.
  bool PlugBoard(std::string* error);
  SimBoard::LumoBoard& Board() { return *board_; }

 private:
  std::unique_ptr<SimBoard::LumoBoard> board_;
  std::unique_ptr<SimBoard::BoardOnPci> pci_;
  Machine::Pnp::NodeId node_ = Machine::Pnp::kNoNode;
};

}  // namespace CaptureDemo
