// A mapped board with its decoder model at hand, and parameter blocks for the decoder tests.
#pragma once

#include <memory>
#include <vector>

#include "Board/I2cBus.h"
#include "Kernel/MachineClock.h"
#include "LumoIoctl.h"
#include "Testing/MappedBoard.h"

namespace DecoderTest {

// The video-in group of a parameter block: neutral colour, composite input, AGC on.
inline LumoModeParams VideoIn(DWORD standard, DWORD input = 0) {
  LumoModeParams p{};
  p.VideoInStandard = standard;
  p.VideoInput = input;
  p.Hue = p.Saturation = p.Contrast = p.Brightness = p.Sharpness = 128;
  p.VideoInFlags = LUMO_VIN_FLAG_AGC;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  return p;
}

class BoardFixture {
 public:
  explicit BoardFixture(SimBoard::BoardPreset preset) {
    Machine::ResetForTest();
    board_ = std::make_unique<LumoTesting::MappedBoard>(preset);
  }
  BoardExtension* Ext() { return board_->Ext(); }
  SimBoard::LumoBoard& Board() { return board_->Board(); }
  template <class Chip>
  Chip& Decoder() { return *Board().DecoderAs<Chip>(); }

  // The transactions one chip saw from a mark on.
  void Mark(const SimBoard::I2cSlave& chip) { mark_ = chip.Transactions().size(); }
  std::vector<SimBoard::I2cTransaction> Since(const SimBoard::I2cSlave& chip) const {
    auto all = chip.Transactions();
    return {all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end()};
  }

 private:
  std::unique_ptr<LumoTesting::MappedBoard> board_;
  size_t mark_ = 0;
};

}  // namespace DecoderTest
