// A mapped board with its encoder and switch models at hand, and parameter blocks with a
// video-out group, for the encoder and routing tests.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Board/Adv7176.h"
#include "Board/Mse3000.h"
#include "Board/Tea6415.h"
#include "Board/WriteLog.h"
#include "DecoderTestSupport.h"
#include "Kernel/MachineClock.h"
#include "LumoIoctl.h"
#include "Testing/MappedBoard.h"
#include "vidinout.h"

namespace EncoderTest {

// Video-in and video-out in one standard, composite input, output selector and flags as given.
inline LumoModeParams VideoOut(DWORD standard, DWORD select = 0, DWORD flags = 0) {
  LumoModeParams p = DecoderTest::VideoIn(standard);
  p.VideoOutStandard = standard;
  p.VideoOutSelect = select;
  p.VideoOutFlags = flags;
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  return p;
}

// (register, value) of each write in a log, from a mark on.
using Write = std::pair<int, int>;
inline std::vector<Write> Since(const SimBoard::WriteLog& log, size_t mark) {
  std::vector<Write> out;
  const auto all = log.Entries();
  for (size_t i = mark; i < all.size(); ++i) out.emplace_back(static_cast<int>(all[i].Where), static_cast<int>(all[i].Value));
  return out;
}

class EncoderBoard {
 public:
  explicit EncoderBoard(SimBoard::BoardPreset preset) {
    Machine::ResetForTest();
    mapped_ = std::make_unique<LumoTesting::MappedBoard>(preset);
    Ext()->RoutingMode = Ext()->RoutingCompanion = VIDINOUT_MODE_UNSET;
  }
  BoardExtension* Ext() { return mapped_->Ext(); }
  SimBoard::LumoBoard& Board() { return mapped_->Board(); }
  SimBoard::Adv7176& Adv() { return *Board().Adv(); }
  SimBoard::Mse3000& Mse() { return *Board().Mse(); }
  SimBoard::Tea6415& Switch() { return *Board().Switch(); }

  // Everything the encoder and the switch received from here on.
  void Mark() {
    advMark_ = Board().Adv() ? Adv().Writes().Size() : 0;
    mseMark_ = Board().Mse() ? Mse().Writes().Size() : 0;
    cmdMark_ = Board().Mse() ? Mse().Commands().Size() : 0;
    if (Board().Switch()) Switch().ClearCodes();
  }
  std::vector<Write> AdvWrites() { return Since(Adv().Writes(), advMark_); }
  std::vector<Write> MseWrites() { return Since(Mse().Writes(), mseMark_); }
  std::vector<Write> MseCommands() { return Since(Mse().Commands(), cmdMark_); }
  std::vector<uint8_t> Codes() { return Switch().Codes(); }

 private:
  std::unique_ptr<LumoTesting::MappedBoard> mapped_;
  size_t advMark_ = 0;
  size_t mseMark_ = 0;
  size_t cmdMark_ = 0;
};

}  // namespace EncoderTest
