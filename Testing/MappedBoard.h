// A simulated board of a chosen preset on the emulated PCI bus, its register window mapped with
// MmMapIoSpace, and a zeroed board extension with the mapped base and the board flags filled in
// (as the bring-up would find them). Driver modules are tested against the model through it,
// without the driver's Plug and Play start. The board leaves the bus when the fixture goes.
#pragma once

#include <memory>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "Kernel/PnpManager.h"
#include "Src/KernMode/LumoMJPG/BoardExtension.h"

namespace LumoTesting {

class MappedBoard {
 public:
  explicit MappedBoard(SimBoard::BoardPreset preset);
  ~MappedBoard();
  MappedBoard(const MappedBoard&) = delete;
  MappedBoard& operator=(const MappedBoard&) = delete;

  SimBoard::LumoBoard& Board() { return *board_; }
  SimBoard::Bridge& Bridge() { return board_->GetBridge(); }
  BoardExtension* Ext() { return &extension_; }
  Machine::Pnp::NodeId Node() const { return node_; }
  Machine::InterruptLine& Line() { return pci_->Line(); }

  // The board flags of a model: bridge variant, encoder, decoder, audio codec.
  static ULONG BoardFlagsOf(const SimBoard::BoardModel& model);

 private:
  std::unique_ptr<SimBoard::LumoBoard> board_;
  std::unique_ptr<SimBoard::BoardOnPci> pci_;
  Machine::Pnp::NodeId node_ = Machine::Pnp::kNoNode;
  PVOID window_ = nullptr;
  ULONG windowLength_ = 0;
  BoardExtension extension_{};
};

}  // namespace LumoTesting
