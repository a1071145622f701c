#include "Board/BoardOnPci.h"

namespace SimBoard {

BoardOnPci::BoardOnPci(PciDevice& device) : device_(device) {
  // The board reports every change of its line (and the current level now).
  device_.SetInterruptLine([this](bool asserted) { line_.Set(asserted); });
}

BoardOnPci::~BoardOnPci() { device_.SetInterruptLine(nullptr); }

Machine::Pci::DeviceModel BoardOnPci::Model() {
  const PciIdentity& id = device_.Identity();
  Machine::Pci::DeviceModel model;
  model.VendorId = id.VendorId;
  model.DeviceId = id.DeviceId;
  model.SubsystemVendorId = id.SubsystemVendorId;
  model.SubsystemId = id.SubsystemId;
  model.RevisionId = id.Revision;
  model.Registers = this;
  model.RegisterWindowLength = device_.WindowLength();
  model.Interrupt = &line_;
  return model;
}

}  // namespace SimBoard
