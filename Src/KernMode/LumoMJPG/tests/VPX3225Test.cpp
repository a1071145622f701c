// The VPX3225 driver against the chip model.
#include "VPX3225.h"

#include <gtest/gtest.h>

#include <utility>

#include "Board/Vpx3225.h"
#include "DecoderTestSupport.h"
#include "vpx3220.h"

namespace {

using DecoderTest::VideoIn;
using SimBoard::BoardPreset;
using SimBoard::Vpx3225;

using Reg = std::pair<uint32_t, uint32_t>;

// Fixture around one VelaPlus board and its chip model. A test first calls InitOk, which runs the
// driver's set-up and marks the end of the chip's write log; Apply then changes settings, and Fp
// shows just the writes made since that mark.
class VPX3225Test : public ::testing::Test {
 protected:
  VPX3225Test() : f_(BoardPreset::VelaPlus) {}
  Vpx3225& Chip() { return f_.Decoder<Vpx3225>(); }
  void InitOk(LumoModeParams p) {
    // The block is kept in a member, so a test can still look at it after the driver call has
    // returned.
    params_ = p;
    ASSERT_EQ(VPX3225_DecoderInit(f_.Ext(), &params_), 0u);
    // Set after a successful set-up; a failed assertion above returns from the helper and leaves
    // the mark where it was.
    mark_ = Chip().FpWrites().Size();
  }
  // Reduces the log entries from the mark on to pairs of register and value, in the order they
  // were written. The mark stays put, so a later call returns the earlier writes again.
  std::vector<Reg> Fp() {
    const auto all = Chip().FpWrites().Entries();
    std::vector<Reg> out;
    for (size_t i = mark_; i < all.size(); ++i) out.emplace_back(all[i].Where, all[i].Value);
    return out;
  }
  // Returns the driver's result unchanged: 0 when the settings were taken, 1 when a standard was
  // refused or a latch did not finish.
  ULONG Apply(const LumoModeParams& p) {
    params_ = p;
    return VPX3225_DecoderSetColor(f_.Ext(), &params_, 0);
  }

  DecoderTest::BoardFixture f_;
  LumoModeParams params_{};
  size_t mark_ = 0;
};

TEST_F(VPX3225Test, InitImage) {
  InitOk(VideoIn(LUMO_STD_PAL));
  EXPECT_EQ(f_.Ext()->DecoderWork.Vpx.Version, Vpx3225::kVersionDefault);
  EXPECT_EQ(Chip().GetI2c(0xAA), 0x48);
  EXPECT_EQ(Chip().GetI2c(0xF8), 0x24);
  EXPECT_EQ(Chip().GetI2c(0xF9), 0x24);
  EXPECT_EQ(Chip().GetFp(0x12B), 0xA00);
  EXPECT_EQ(Chip().GetFp(0x153), 0x3C);
  EXPECT_EQ(Chip().GetFp(0x150), 0x84);
  EXPECT_EQ(Chip().GetFp(0x20) & 7, 0) << "PAL";
  // Six registers in a row, 0x120 to 0x125: three vertical values, then three horizontal ones.
  const uint16_t window[] = {0x17, 0x129, 0x129, 0, 0x300, 0x300};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Chip().GetFp(0x120 + i), window[i]) << i;
  // The arithmetic gives 2064 - 2048 = 16.
  EXPECT_EQ(Chip().GetFp(0xDC), 129 * 16 - 2048) << "hue fixed for 625 lines";
  // Integer arithmetic: 145 * 4095 / 255 is 2328, the remainder dropped.
  EXPECT_EQ(Chip().GetFp(0x30), 145 * 4095 / 255);
  EXPECT_EQ(Chip().GetFp(0x128), 123 / 4);
  EXPECT_EQ(Chip().GetFp(0x127), 0);
  EXPECT_EQ(Chip().GetFp(0x126) & 0xFF, 0) << "sharpness 128";
  EXPECT_EQ(Chip().GetFp(0x21) & 7, 1) << "composite";
  EXPECT_EQ(Chip().GetI2c(VPX_OUTPUT_REG), VPX_OUTPUT_OFF);
  EXPECT_EQ(Chip().GetFp(VPX3225_FP_CONTROL) & 0x870, 0) << "latches cleared";
  EXPECT_EQ(Chip().BusyViolations(), 0u);
}

TEST_F(VPX3225Test, PartNumbers) {
  const std::pair<uint16_t, ULONG> cases[] = {
      {Vpx3225::kPart, 0}, {Vpx3225::kPartAlt, 0}, {Vpx3225::kPartForeign, 7}};
  for (const auto& [part, result] : cases) {
    // A new board for each part number, so no state from an earlier set-up can decide the result.
    DecoderTest::BoardFixture f(BoardPreset::VelaPlus);
    f.Decoder<Vpx3225>().SetPartNumber(part);
    LumoModeParams p = VideoIn(LUMO_STD_PAL);
    EXPECT_EQ(VPX3225_DecoderInit(f.Ext(), &p), result) << std::hex << part;
  }
}

TEST_F(VPX3225Test, StandardCodesAndWindows) {
  // Indexed by the standard's number. Standards 5 and 7 share code 3, so the code cannot be turned
  // back into a standard.
  const uint16_t codes[9] = {1, 0, 2, 4, 5, 3, 7, 3, 6};
  InitOk(VideoIn(LUMO_STD_PAL));
  // The order is mixed so that each code replaces a different one. Going from code 4 to code 1, a
  // driver that set bits without clearing the old ones would leave 5.
  for (DWORD s : {3u, 0u, 4u, 1u, 2u, 5u, 6u, 7u, 8u}) {
    EXPECT_EQ(Apply(VideoIn(s)), 0u) << s;
    EXPECT_EQ(Chip().GetFp(0x20) & 7, codes[s]) << "from the previous code too: " << s;
  }
  Apply(VideoIn(LUMO_STD_NTSC));
  EXPECT_EQ(Chip().GetFp(0x120), 0x16) << "this chip's 525-line vertical begin";
  EXPECT_EQ(Chip().GetFp(0x124), 0x280);
  // The standard stays NTSC and just the flag differs, so the driver has to compare the flag too;
  // the width goes from 0x280 (640) to 0x2D0 (720).
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  p.VideoInFlags |= LUMO_VIN_FLAG_720;
  Apply(p);
  EXPECT_EQ(Chip().GetFp(0x124), 0x2D0) << "a 720-pixel change alone reruns the set-up";
  EXPECT_EQ(Fp().back().first, VPX3225_FP_CONTROL);
}

// A refused standard returns 1, leaves the caller's block as it was and keeps PAL as the current
// standard.
TEST_F(VPX3225Test, AutomaticAndUnknownStandardsRefused) {
  InitOk(VideoIn(LUMO_STD_PAL));
  for (DWORD s : {9u, 10u, 11u}) {
    LumoModeParams p = VideoIn(s);
    EXPECT_EQ(Apply(p), 1u) << s;
    EXPECT_EQ(params_.VideoInStandard, s);
    EXPECT_EQ(f_.Ext()->VideoInCurrent.Standard, LUMO_STD_PAL);
  }
}

TEST_F(VPX3225Test, ColourMapping) {
  InitOk(VideoIn(LUMO_STD_NTSC));
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  p.Hue = 255;
  p.Saturation = 0;
  p.Brightness = 255;
  p.Contrast = 255;
  p.Sharpness = 175;
  Apply(p);
  // The top of the range: 255 * 16 - 2048 = 2032.
  EXPECT_EQ(Chip().GetFp(0xDC), 2032);
  EXPECT_EQ(Chip().GetFp(0x30), 1) << "at least 1";
  EXPECT_EQ(Chip().GetFp(0x127), 0x7F);
  EXPECT_EQ(Chip().GetFp(0x128), 63);
  EXPECT_EQ(Chip().GetFp(0x126) & 0xFF, 8);
  // Each colour register is followed by the colour latch.
  const auto fp = Fp();
  for (uint32_t reg : {0x30u, 0x126u, 0x127u, 0x128u}) {
    auto it = std::find_if(fp.begin(), fp.end(), [&](const Reg& r) { return r.first == reg; });
    // Checked before the second search, which starts at this register's own entry; a latch written
    // earlier therefore does not count.
    ASSERT_NE(it, fp.end()) << reg;
    auto latch = std::find_if(it, fp.end(), [](const Reg& r) { return r.first == VPX3225_FP_CONTROL; });
    ASSERT_NE(latch, fp.end()) << reg;
    EXPECT_EQ(latch->second & VPX3225_LATCH_COLOUR, VPX3225_LATCH_COLOUR) << reg;
  }
  // SECAM: the pair at s * 20 / 256, with the 625-line centre.
  Apply(VideoIn(LUMO_STD_SECAM));
  EXPECT_EQ(Chip().GetFp(0x30), 0);
  // 145 * 20 / 256 is 11 in integers, so both values come from row 11 of the table. Register 0x30
  // is 0 here, without the minimum of 1 seen for NTSC.
  EXPECT_EQ(Chip().GetFp(0x32), VpxSecamSaturation[145 * 20 / 256][0]);
  EXPECT_EQ(Chip().GetFp(0x33), VpxSecamSaturation[145 * 20 / 256][1]);
}

TEST_F(VPX3225Test, SharpnessTable) {
  // Most pairs sit on both sides of a step, such as 29 and 30 or 159 and 160, so a limit that is
  // off by one shows up.
  const std::pair<DWORD, uint16_t> cases[] = {{0, 3},     {29, 3},     {30, 2},     {119, 1},   {120, 0},
                                              {159, 0},   {160, 4},    {170, 8},    {180, 0xC}, {190, 0x10},
                                              {219, 0x14}, {239, 0x18}, {240, 0x1C}, {255, 0x1C}};
  InitOk(VideoIn(LUMO_STD_PAL));
  // Bit 8 lies outside the sharpness code; it is set by hand to show that the driver merges its
  // code into the register instead of overwriting it.
  Chip().SetFp(0x126, 0x100);
  for (const auto& [sharpness, code] : cases) {
    LumoModeParams p = VideoIn(LUMO_STD_PAL);
    p.Sharpness = sharpness;
    Apply(p);
    EXPECT_EQ(Chip().GetFp(0x126), 0x100 | code) << sharpness << ": bit 8 kept";
  }
}

TEST_F(VPX3225Test, InputSelection) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Apply(VideoIn(LUMO_STD_PAL, 1));
  EXPECT_EQ(Chip().GetFp(0x21) & 7, 6);
  EXPECT_EQ(Chip().GetFp(0x20) & 0x40, 0x40);
  // Coming from input 1, bit 0x40 of register 0x20 is still set, so this also proves that the
  // driver clears it.
  Apply(VideoIn(LUMO_STD_PAL, 2));
  EXPECT_EQ(Chip().GetFp(0x21) & 7, 0);
  EXPECT_EQ(Chip().GetFp(0x20) & 0x70, 0);
  const auto fp = Fp();
  // Guards the indexing from the end below, which would run out of bounds on a shorter log.
  ASSERT_GE(fp.size(), 3u);
  EXPECT_EQ(fp[fp.size() - 3].first, 0x21u) << "0x21, 0x20, then the window latch";
  EXPECT_EQ(fp[fp.size() - 2].first, 0x20u);
  EXPECT_EQ(fp.back().first, VPX3225_FP_CONTROL);
  EXPECT_EQ(fp.back().second & VPX3225_LATCH_WINDOWS, VPX3225_LATCH_WINDOWS);
}

TEST_F(VPX3225Test, BusyAndLatchBounds) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Chip().SetBusyStuck(true);
  EXPECT_EQ(VPX3225_FpWrite(f_.Ext(), 0xDC, 1), VPX_ERROR_I2C) << "busy counts as 7 on this chip";
  Chip().SetBusyStuck(false);
  // One read below the poll bound still succeeds; at the bound itself Apply returns 1.
  Chip().SetLatchReads(VPX_POLL_READS - 1);
  EXPECT_EQ(Apply(VideoIn(LUMO_STD_NTSC)), 0u);
  Chip().SetLatchReads(VPX_POLL_READS);
  EXPECT_EQ(Apply(VideoIn(LUMO_STD_PAL)), 1u);
  // The failed change to PAL is not recorded: the current standard is still the last one that was
  // latched.
  EXPECT_EQ(f_.Ext()->VideoInCurrent.Standard, LUMO_STD_NTSC);
}

TEST_F(VPX3225Test, ScalerWritesWindowOne) {
  InitOk(VideoIn(LUMO_STD_PAL));
  LumoScalerParams s{};
  s.Scaler = 0x200;
  EXPECT_EQ(VPX3225_DecoderSetScaler(f_.Ext(), &s), 0u);
  // The expected control value is taken from the log itself, so this line fixes the order and the
  // number of writes; the latch bits are checked separately below.
  EXPECT_EQ(Fp(), (std::vector<Reg>{{0x124, 0x200},
                                    {0x125, 0x200},
                                    {VPX3225_FP_CONTROL, Chip().FpWrites().Entries().back().Value}}));
  EXPECT_EQ(Fp().back().second & VPX3225_LATCH_WINDOWS, VPX3225_LATCH_WINDOWS);
  EXPECT_EQ(f_.Ext()->DecoderWork.Vpx.WindowsLatched, 1u);
}

}  // namespace
