// The window 1 both VPX decoders work with, as the chip models latched it, for every standard
// and after automatic detection: it must have the line count the strip controller and the
// bridge take the picture with.
#include <gtest/gtest.h>

#include "Board/Vpx3220.h"
#include "Board/Vpx3225.h"
#include "Decoder.h"
#include "DecoderTestSupport.h"

namespace {

using DecoderTest::BoardFixture;
using DecoderTest::VideoIn;
using SimBoard::BoardPreset;
using SimBoard::LineSystem;
using SimBoard::Vpx3220;
using SimBoard::Vpx3225;
using SimBoard::VpxChip;
using SimBoard::VpxWindow;

constexpr DWORD kAuto = 9;

struct Chip {
  const char* Name;
  BoardPreset Preset;
  uint16_t Begin525;  // the chips differ only here
};
const Chip kChips[] = {{"Vpx3220", BoardPreset::TarnPlus, 0x13}, {"Vpx3225", BoardPreset::VelaPlus, 0x16}};

VpxWindow Expected(const Chip& chip, bool lines525, bool wide) {
  const uint16_t pixels = wide ? 0x2D0 : lines525 ? 0x280 : 0x300;
  if (lines525) return {chip.Begin525, 0xF9, 0xF9, 0, pixels, pixels};
  return {0x17, 0x129, 0x129, 0, pixels, pixels};
}

class VpxWindowsTest : public ::testing::TestWithParam<Chip> {
 protected:
  VpxWindowsTest() : f_(GetParam().Preset) {}
  VpxChip& Model() { return *f_.Board().DecoderAs<VpxChip>(); }
  void Init(DWORD standard) {
    p_ = VideoIn(standard);
    ASSERT_EQ(DecoderInit(f_.Ext(), &p_), 0u);
  }
  ULONG Apply(LumoModeParams p) {
    p_ = p;
    return DecoderSetColor(f_.Ext(), &p_, 0);
  }

  BoardFixture f_;
  LumoModeParams p_{};
};

TEST_P(VpxWindowsTest, EveryStandardGetsTheWindowOfItsLineCount) {
  const bool lines525[LUMO_STD_COUNT] = {true, false, false, true, false, true, true, true, true};
  Init(LUMO_STD_PAL);
  for (bool wide : {false, true}) {
    for (DWORD standard = 0; standard < LUMO_STD_COUNT; ++standard) {
      LumoModeParams p = VideoIn(standard);
      if (wide) p.VideoInFlags |= LUMO_VIN_FLAG_720;
      ASSERT_EQ(Apply(p), 1u) << standard;
      EXPECT_EQ(Model().Window(), Expected(GetParam(), lines525[standard], wide)) << standard << " wide " << wide;
    }
  }
}

// The VPX3225 has no automatic standard: the request is refused, the window kept, and the
// fixed request that follows is set up.
TEST_P(VpxWindowsTest, AutomaticThenFixedStandard) {
  const bool detects = GetParam().Preset == BoardPreset::TarnPlus;
  Init(LUMO_STD_PAL);
  f_.Board().Fields().SetLineSystem(LineSystem::Lines525);
  EXPECT_EQ(Apply(VideoIn(kAuto)), detects ? 1u : 0u);
  if (detects) {
    EXPECT_EQ(p_.VideoInStandard, LUMO_STD_NTSC) << "the detected standard comes back";
    EXPECT_EQ(Model().Window(), Expected(GetParam(), true, false)) << "the detected standard's window";
  } else {
    EXPECT_EQ(Model().Window(), Expected(GetParam(), false, false));
  }

  ASSERT_EQ(Apply(VideoIn(LUMO_STD_NTSC)), 1u);
  EXPECT_EQ(Model().Window(), Expected(GetParam(), true, false));
  if (detects) {
    const uint16_t word = f_.Decoder<Vpx3220>().GetFp(Vpx3220::kFpStandard);
    EXPECT_EQ(word & 0x3CF, 0x3) << "NTSC set up, automatic detection left";
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, VpxWindowsTest, ::testing::ValuesIn(kChips),
                         [](const auto& info) { return std::string(info.param.Name); });

// A detected standard that matches a later fixed request must not pass for a set-up one.
TEST(Vpx3220DetectionTest, FixedRequestAfterDetectionSetsUpEvenWhenItMatches) {
  BoardFixture f(BoardPreset::TarnPlus);
  Vpx3220& chip = f.Decoder<Vpx3220>();
  f.Board().Fields().SetLineSystem(LineSystem::Lines625);
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  ASSERT_EQ(DecoderInit(f.Ext(), &p), 0u);
  ASSERT_EQ(DecoderSetColor(f.Ext(), &(p = VideoIn(kAuto)), 0), 1u);
  EXPECT_EQ(p.VideoInStandard, LUMO_STD_PAL);
  EXPECT_EQ(chip.Window()->LinesOut, 0x129);
  ASSERT_EQ(DecoderSetColor(f.Ext(), &(p = VideoIn(LUMO_STD_PAL)), 0), 1u);
  EXPECT_EQ(chip.GetFp(Vpx3220::kFpStandard) & 0x3CF, 0x1) << "PAL set up, automatic detection left";
  // Set up once, the same request again is left alone.
  const size_t writes = chip.FpWrites().Size();
  ASSERT_EQ(DecoderSetColor(f.Ext(), &(p = VideoIn(LUMO_STD_PAL)), 0), 1u);
  EXPECT_EQ(chip.FpWrites().Size(), writes);
}

}  // namespace
