/*
 * Sets up the emulated machine, brings its board to life and takes it down again. The constructor
 * sets the clock mode, builds the board with its line system and PCI side, and registers the
 * driver; PlugBoard then needs all of these. The destructor removes the device before it
 * unregisters the driver.
 */
#include "EmulatedMachine.h"

#include <cstdio>

#include "Kernel/MachineClock.h"
#include "WDMinit.h"

namespace CaptureDemo {

namespace {

constexpr const char* kService = "LumoMJPG";
// The driver is offered every device of the bridge's vendor and keeps the boards it accepts.
constexpr const char* kBridgeVendor = "PCI\\VEN_11DE";

const char* StateName(Machine::Pnp::NodeState state) {
  using Machine::Pnp::NodeState;
  switch (state) {
    case NodeState::NoDriver: return "no driver took it";
    case NodeState::AddFailed: return "the driver refused it";
    case NodeState::StartFailed: return "its start failed";
    default: return "it did not start";
  }
}

}  // namespace

EmulatedMachine::EmulatedMachine(SimBoard::BoardPreset preset, Standard standard, bool simulatedTime) {
  Machine::SetClockMode(simulatedTime ? Machine::ClockMode::Simulated : Machine::ClockMode::Real);
  board_ = std::make_unique<SimBoard::LumoBoard>(preset);
  board_->Fields().SetLineSystem(standard == Standard::Pal ? SimBoard::LineSystem::Lines625
                                                           : SimBoard::LineSystem::Lines525);
  // Built on *board_, and declared after it in the class, so it is destroyed first.
  pci_ = std::make_unique<SimBoard::BoardOnPci>(*board_);
  Machine::Pnp::RegisterDriver(kService, kBridgeVendor, DriverEntry);
}

EmulatedMachine::~EmulatedMachine() {
  // node_ is kNoNode if PlugBoard never ran or found no slot. A board that was plugged but failed
  // to start is removed here too, while board_ and pci_ still exist.
  if (node_ != Machine::Pnp::kNoNode && Machine::Pnp::State(node_) != Machine::Pnp::NodeState::Removed)
    Machine::Pnp::RemoveDevice(node_);
  Machine::Pnp::UnregisterDriver(kService);
}

bool EmulatedMachine::PlugBoard(std::string* error) {
  node_ = Machine::Pnp::PlugPciDevice(pci_->Model());
  if (node_ == Machine::Pnp::kNoNode) {
    *error = "the PCI bus has no free slot for the board";
    return false;
  }
  const Machine::Pnp::NodeState state = Machine::Pnp::State(node_);
  if (state == Machine::Pnp::NodeState::Started) return true;
  char status[16];
  std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(Machine::Pnp::LastStatus(node_)));
  *error = std::string("the board was plugged but ") + StateName(state) + " (status " + status + ")";
  return false;
}

}  // namespace CaptureDemo
