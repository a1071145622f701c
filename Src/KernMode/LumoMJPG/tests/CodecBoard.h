// A mapped board with the codec chips of its variant at hand: ZR36050 and ZR36016 on the first
// bridge variant, ZR36060 on the second; GPIO lines as outputs, as the bring-up leaves them. With a compression group of a 640 x 240 field in 4:2:2 at the default quality.
#pragma once

#include <memory>

#include "Board/Zr36016.h"
#include "Board/Zr36050.h"
#include "Board/Zr36060.h"
#include "Kernel/MachineClock.h"
#include "LumoIoctl.h"
#include "Testing/MappedBoard.h"
#include "VexilLOW.h"

namespace CodecTest {

class CodecBoard {
 public:
  explicit CodecBoard(SimBoard::BoardPreset preset) : mapped_(std::make_unique<LumoTesting::MappedBoard>(preset)) {
    Vexil_WriteReg(Ext(), VEXIL_SYSTEM_CONTROL, 0x01000000);  // GPIO lines as outputs
    // Codec out of reset and awake.
    if (Second())
      Vexil_ModifyGPIO(Ext(), 0, VEXIL_GPIO_060_RESET | VEXIL_GPIO_060_SLEEP);
    else
      Vexil_ModifyGPIO(Ext(), VEXIL_GPIO_050_SLEEP, VEXIL_GPIO_050_RESET);
  }

  BoardExtension* Ext() { return mapped_->Ext(); }
  SimBoard::LumoBoard& Board() { return mapped_->Board(); }
  Machine::InterruptLine& Line() { return mapped_->Line(); }
  bool Second() const { return mapped_->Board().Model().Variant == SimBoard::BridgeVariant::Second; }
  SimBoard::Zr36050& C050() { return *Board().C050(); }
  SimBoard::Zr36060& C060() { return *Board().C060(); }
  SimBoard::Zr36016& Strip() { return *Board().Strip(); }
  SimBoard::CodecCore& Codec() { return Board().Codec(); }

  std::array<uint8_t, SimBoard::kCodecMemorySize> Memory() const { return mapped_->Board().Codec().Snapshot(); }
  uint8_t At(uint16_t index) const { return Memory()[index]; }
  uint32_t Be32At(uint16_t index) const {
    const auto m = Memory();
    return static_cast<uint32_t>(m[index]) << 24 | m[index + 1] << 16 | m[index + 2] << 8 | m[index + 3];
  }
  const SimBoard::WriteLog& CodecWrites() const {
    SimBoard::LumoBoard& b = mapped_->Board();
    return Second() ? b.C060()->Writes() : b.C050()->Writes();
  }
  std::vector<uint8_t> Compress(const SimBoard::CodecPicture& picture, SimBoard::CodeReport* report = nullptr) {
    return Codec().CompressField(picture, report);
  }

  // A compression group as the capture side sets it up.
  static LumoModeParams Params() {
    LumoModeParams p{};
    p.VideoInStandard = LUMO_STD_NTSC;
    p.VideoOutStandard = LUMO_STD_NTSC;
    p.DataFormat = LUMO_FORMAT_MJPEG;
    p.Fields = 1;
    p.Width = 640;
    p.Height = 240;
    p.WindowWidth = 640;
    p.WindowHeight = 240;
    p.ColorSpace = 0;
    p.BitsPerSample = 8;
    p.VerticalSubsampling = 1;
    p.Quality = 7500;
    return p;
  }

 private:
  std::unique_ptr<LumoTesting::MappedBoard> mapped_;
};

// Simulated milliseconds a call took.
template <typename F>
double MsOf(F&& f) {
  const Machine::Time start = Machine::Peek();
  f();
  return static_cast<double>(Machine::Peek() - start) / Machine::kMillisecond;
}

}  // namespace CodecTest
