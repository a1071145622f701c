// Simulated boards plugged into the emulated PCI bus and started by the Plug and Play manager
// with the board driver, as the user-mode callers meet them: through SetupAPI, DOS names and
// I/O controls. The boards leave the bus, and the driver unloads, when the fixture goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "BoardAccess.h"
#include "Kernel/MachineClock.h"
#include "Kernel/PnpManager.h"
#include "Testing/RegistrySandbox.h"
#include "User/Module.h"
#include "WDMinit.h"

namespace BoardAccessTest {

// A board of a preset carries its codec chips and its code DMA engine.
struct PluggedBoard {
  explicit PluggedBoard(SimBoard::BoardPreset preset)
      : board(std::make_unique<SimBoard::LumoBoard>(preset)), pci(std::make_unique<SimBoard::BoardOnPci>(*board)) {
    node = Machine::Pnp::PlugPciDevice(pci->Model());
  }
  ~PluggedBoard() {
    if (node != Machine::Pnp::kNoNode && Machine::Pnp::State(node) != Machine::Pnp::NodeState::Removed)
      Machine::Pnp::RemoveDevice(node);
  }
  std::unique_ptr<SimBoard::LumoBoard> board;
  std::unique_ptr<SimBoard::BoardOnPci> pci;
  Machine::Pnp::NodeId node = Machine::Pnp::kNoNode;
};

class PluggedBoards : public ::testing::Test {
 protected:
  static constexpr const char* kService = "LumoMJPG";
  static constexpr const char* kBridgePrefix = "PCI\\VEN_11DE";

  void SetUp() override { Start(); }
  void TearDown() override { Shutdown(); }

  // A fresh machine with the driver registered; the registry is kept as it is.
  void Start() {
    Machine::ResetForTest();
    Machine::Modules::ClearInjections();
    Machine::Pnp::RegisterDriver(kService, kBridgePrefix, DriverEntry);
    ForgetBoards();
  }
  void Shutdown() {
    boards_.clear();
    Machine::Pnp::UnregisterDriver(kService);
    Machine::Modules::ClearInjections();
    ForgetBoards();
  }

  PluggedBoard& Plug(SimBoard::BoardPreset preset = SimBoard::BoardPreset::TarnPlus) {
    boards_.push_back(std::make_unique<PluggedBoard>(preset));
    EXPECT_EQ(Machine::Pnp::State(boards_.back()->node), Machine::Pnp::NodeState::Started);
    return *boards_.back();
  }

  LumoTesting::RegistrySandbox registry_;
  std::vector<std::unique_ptr<PluggedBoard>> boards_;
};

}  // namespace BoardAccessTest
