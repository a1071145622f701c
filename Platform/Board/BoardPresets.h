// The board models of the family, as data: PCI identity, the board id on the bridge's GPIO
// inputs, the bridge variant and which chips sit where. LumoBoard builds a board from one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Board/FieldClock.h"
#include "Board/PciDevice.h"

namespace SimBoard {

inline constexpr uint16_t kBridgeVendorId = 0x11DE;
inline constexpr uint16_t kBridgeDeviceId = 0x6057;
inline constexpr uint16_t kBoardVendorId = 0x1031;  // subsystem vendor of the family's boards
inline constexpr uint8_t kNoBoardId = 0xFF;         // what floating GPIO inputs read

// First variant: ZR36050 codec with the ZR36016 strip controller, codec clock and reset on
// GPIO. Second variant: ZR36060.
enum class BridgeVariant { First, Second };
enum class DecoderChip { None, SAA7110, VPX3220, VPX3225 };
enum class EncoderChip { None, ADV7176, MSE3000 };

struct BoardModel {
  const char* Name;
  PciIdentity Pci;
  uint8_t BoardId;
  BridgeVariant Variant;
  DecoderChip Decoder;
  uint8_t DecoderAddress;  // 8-bit I2C write address
  EncoderChip Encoder;
  uint8_t EncoderAddress;  // I2C address, or the IM-bus address of the MSE3000
  bool AudioCodec;         // on guest device 4
  bool VideoSwitch;
  uint8_t SwitchAddress;
  LineSystem Lines;        // of the video source at the input
};

enum class BoardPreset {
  Tarn,            // SAA7110, ADV7176 (no video switch), id 0xB8, no subsystem ids
  TarnPlus,        // VPX3220, ADV7176, audio, id 0xD8
  VelaPlus,        // VPX3225, ADV7176, no audio codec, id 0xE8
  TarnPlusMse,     // VPX3220, MSE3000, audio, id 0xF8
  TarnPlusRimble,  // second variant, VPX3225, ADV7176, audio, id 0x7E
  VelaPlusRimble,  // second variant, VPX3220, ADV7176, no audio codec, id 0x76
  // Boards the driver must refuse or fail on.
  OxtelPlus,       // a family board of another subsystem vendor
  UnknownId,       // accepted identity, but a board id no variant has
  NoBoard,         // nothing drives the GPIO inputs (id 0xFF)
};

const BoardModel& Preset(BoardPreset preset);

class I2cSlave;
// The model of the board's video decoder at its address (none for DecoderChip::None).
std::unique_ptr<I2cSlave> MakeDecoder(const BoardModel& model);
std::vector<BoardPreset> AllPresets();

}  // namespace SimBoard
