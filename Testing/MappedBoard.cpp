/*
 * Brings a simulated board up just far enough for driver code to reach its registers. The
 * constructor works in a fixed order: plug the PCI model in, ask the bus for the memory window it
 * assigned, map that window, then fill in the extension. A missing slot, window or mapping ends
 * construction with std::runtime_error. The destructor unmaps the window before it takes the node
 * off the bus.
 */
#include "Testing/MappedBoard.h"

#include <stdexcept>

#include "Kernel/IoSpace.h"
#include "Kernel/PciBus.h"
#include "Src/KernMode/LumoMJPG/LumoIoctl.h"

namespace LumoTesting {

namespace {

// The memory window the bus assigned to the device.
bool FindWindow(PDEVICE_OBJECT pdo, PHYSICAL_ADDRESS* base, ULONG* length) {
  PCM_RESOURCE_LIST list = Machine::Pci::TranslatedResources(pdo);
  if (!list || list->Count == 0) return false;
  const CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
  for (ULONG i = 0; i < partial.Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
    // The first memory descriptor wins. The outputs are written only on success.
    if (d.Type != CmResourceTypeMemory) continue;
    *base = d.u.Memory.Start;
    *length = d.u.Memory.Length;
    return true;
  }
  return false;
}

}  // namespace

// The audio codec counts twice for VPX decoders: without it the type is LUMO_BOARD_TYPE_NO_AUDIO
// and LUMO_BOARD_AUDIO stays clear. For an SAA7110 it changes only LUMO_BOARD_AUDIO.
ULONG MappedBoard::BoardFlagsOf(const SimBoard::BoardModel& model) {
  ULONG flags = 0;
  if (model.Variant == SimBoard::BridgeVariant::Second) flags |= LUMO_BOARD_RIMBLE;
  if (model.Encoder == SimBoard::EncoderChip::ADV7176) flags |= LUMO_ENCODER_ADV7176;
  switch (model.Decoder) {
    case SimBoard::DecoderChip::SAA7110:
      flags |= LUMO_DECODER_SAA7110 | LUMO_BOARD_TYPE_SAA7110;
      break;
    case SimBoard::DecoderChip::VPX3220:
    case SimBoard::DecoderChip::VPX3225:
      flags |= LUMO_DECODER_VPX | (model.AudioCodec ? LUMO_BOARD_TYPE_VPX : LUMO_BOARD_TYPE_NO_AUDIO);
      break;
    case SimBoard::DecoderChip::None:
      break;
  }
  if (model.AudioCodec) flags |= LUMO_BOARD_AUDIO;
  return flags;
}

MappedBoard::MappedBoard(SimBoard::BoardPreset preset)
    : board_(std::make_unique<SimBoard::LumoBoard>(preset)),
      pci_(std::make_unique<SimBoard::BoardOnPci>(*board_)) {
  node_ = Machine::Pnp::PlugPciDevice(pci_->Model());
  if (node_ == Machine::Pnp::kNoNode) throw std::runtime_error("no free PCI slot for the board");
  PHYSICAL_ADDRESS base{};
  if (!FindWindow(Machine::Pnp::PhysicalDevice(node_), &base, &windowLength_))
    throw std::runtime_error("the board has no register window");
  window_ = MmMapIoSpace(base, windowLength_, MmNonCached);
  if (!window_) throw std::runtime_error("the board's register window cannot be mapped");
  extension_.RegisterBase = static_cast<PUCHAR>(window_);
  extension_.RegisterLength = windowLength_;
  extension_.BoardFlags = BoardFlagsOf(board_->Model());
}

MappedBoard::~MappedBoard() {
  if (window_) MmUnmapIoSpace(window_, windowLength_);
  // A test may have removed the node itself, so its state is checked to avoid a second removal.
  if (node_ != Machine::Pnp::kNoNode && Machine::Pnp::State(node_) != Machine::Pnp::NodeState::Removed)
    Machine::Pnp::RemoveDevice(node_);
}

}  // namespace LumoTesting
