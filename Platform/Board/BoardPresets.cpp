/*
 * Holds the table of board models and builds the decoder a model names. A BoardPreset is used
 * directly as an index into the table, so the enum and the rows have to stay in step. Preset hands
 * out references into this constant table, which stay valid for the whole run.
 */
#include "Board/BoardPresets.h"

#include <stdexcept>

#include "Board/Saa7110.h"
#include "Board/Vpx3220.h"
#include "Board/Vpx3225.h"

namespace SimBoard {

namespace {

constexpr PciIdentity Identity(uint16_t subsystemVendor, uint16_t subsystemId, uint8_t revision) {
  return {kBridgeVendorId, kBridgeDeviceId, subsystemVendor, subsystemId, revision};
}

// The decoder values are 8-bit write addresses with bit 0 clear: 0x9C stands for the 7-bit address
// 0x4E.
constexpr uint8_t kSaa7110 = 0x9C;
constexpr uint8_t kVpx3220 = 0x8E;
constexpr uint8_t kVpx3225 = 0x86;
constexpr uint8_t kAdv7176 = 0x54;
constexpr uint8_t kMse3000 = 0xA8;
constexpr uint8_t kTea6415 = 0x06;

// Rows follow the order of BoardPreset: VelaPlus has the value 2 and picks the third row, id 0xE8.
// A row inserted without its enumerator in the same place would shift every later preset to the
// wrong board.
const BoardModel kModels[] = {
    {"Tarn", Identity(0x0000, 0x0000, 1), 0xB8, BridgeVariant::First, DecoderChip::SAA7110, kSaa7110,
     EncoderChip::ADV7176, kAdv7176, false, false, 0, LineSystem::Lines625},
    {"Tarn plus", Identity(kBoardVendorId, 0x7211, 1), 0xD8, BridgeVariant::First, DecoderChip::VPX3220, kVpx3220,
     EncoderChip::ADV7176, kAdv7176, true, true, kTea6415, LineSystem::Lines625},
    {"Vela plus", Identity(kBoardVendorId, 0x7221, 1), 0xE8, BridgeVariant::First, DecoderChip::VPX3225, kVpx3225,
     EncoderChip::ADV7176, kAdv7176, false, true, kTea6415, LineSystem::Lines525},
    {"Tarn plus MSE", Identity(kBoardVendorId, 0x7212, 1), 0xF8, BridgeVariant::First, DecoderChip::VPX3220,
     kVpx3220, EncoderChip::MSE3000, kMse3000, true, true, kTea6415, LineSystem::Lines625},
    {"Tarn plus (ZR36060)", Identity(kBoardVendorId, 0x7231, 2), 0x7E, BridgeVariant::Second, DecoderChip::VPX3225,
     kVpx3225, EncoderChip::ADV7176, kAdv7176, true, true, kTea6415, LineSystem::Lines625},
    {"Vela plus (ZR36060)", Identity(kBoardVendorId, 0x7241, 2), 0x76, BridgeVariant::Second, DecoderChip::VPX3220,
     kVpx3220, EncoderChip::ADV7176, kAdv7176, false, true, kTea6415, LineSystem::Lines525},
    {"Oxtel plus", Identity(0x1105, 0x0002, 1), 0xB8, BridgeVariant::First, DecoderChip::VPX3220, kVpx3220,
     EncoderChip::ADV7176, kAdv7176, true, true, kTea6415, LineSystem::Lines625},
    {"Unknown id", Identity(kBoardVendorId, 0x7299, 1), 0x5A, BridgeVariant::First, DecoderChip::VPX3220, kVpx3220,
     EncoderChip::ADV7176, kAdv7176, true, false, 0, LineSystem::Lines625},
    {"No board", Identity(kBoardVendorId, 0x7200, 1), kNoBoardId, BridgeVariant::First, DecoderChip::None, 0,
     EncoderChip::None, 0, false, false, 0, LineSystem::Lines625},
};

}  // namespace

const BoardModel& Preset(BoardPreset preset) {
  // A negative value cast to the enum becomes a huge index here, so the one comparison catches it
  // too.
  const size_t index = static_cast<size_t>(preset);
  if (index >= std::size(kModels)) throw std::out_of_range("no such board preset");
  return kModels[index];
}

// Only the SAA7110 is given the row's DecoderAddress; the VPX models are constructed without it,
// so editing that field does not reach them. The caller owns the result, which is null for a board
// with no decoder.
std::unique_ptr<I2cSlave> MakeDecoder(const BoardModel& model) {
  switch (model.Decoder) {
    case DecoderChip::SAA7110: return std::make_unique<Saa7110>(model.DecoderAddress);
    case DecoderChip::VPX3220: return std::make_unique<Vpx3220>();
    case DecoderChip::VPX3225: return std::make_unique<Vpx3225>();
    case DecoderChip::None: break;
  }
  return nullptr;
}

// Counts table rows rather than enumerators, so a new row is listed without a change here.
std::vector<BoardPreset> AllPresets() {
  std::vector<BoardPreset> all;
  for (size_t i = 0; i < std::size(kModels); ++i) all.push_back(static_cast<BoardPreset>(i));
  return all;
}

}  // namespace SimBoard
