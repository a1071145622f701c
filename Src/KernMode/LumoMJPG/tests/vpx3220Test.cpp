// The VPX3220 family driver against the chip model.
#include "vpx3220.h"

#include <gtest/gtest.h>

#include <utility>

#include "Board/Vpx3220.h"
#include "DecoderTestSupport.h"

namespace {

using DecoderTest::VideoIn;
using SimBoard::BoardPreset;
using SimBoard::Vpx3220;
using SimBoard::WriteRecord;

using Reg = std::pair<uint32_t, uint32_t>;  // register or FP address, value

// Each test drives the driver through f_ and then looks at the registers and write logs of the
// simulated chip. The logs keep growing, so the two marks separate the writes of the step under
// test from those of the set-up before it.
class Vpx3220Test : public ::testing::Test {
 protected:
  Vpx3220Test() : f_(BoardPreset::TarnPlus) {}
  Vpx3220& Chip() { return f_.Decoder<Vpx3220>(); }
  // The driver gets params_ and not the caller's copy because it may write back into the
  // parameters; the automatic standard test reads the detected standard from there.
  ULONG Init(LumoModeParams p) {
    params_ = p;
    return VPX_DecoderInit(f_.Ext(), &params_);
  }
  // ASSERT_EQ returns from this helper only, so after a failed init the calling test still runs
  // on, with its marks not moved.
  void InitOk(LumoModeParams p) {
    ASSERT_EQ(Init(p), 0u);
    Mark();
  }
  // Only the log sizes are remembered and nothing is cleared, so tests can still look at chip
  // state left by the init.
  void Mark() {
    fpMark_ = Chip().FpWrites().Size();
    i2cMark_ = Chip().I2cWrites().Size();
  }
  // Returns the entries from mark on, in the order they were written, as pairs that compare
  // directly with Reg. With no write since the mark the result is empty, so callers that index it
  // check the size first.
  static std::vector<Reg> From(const std::vector<WriteRecord>& all, size_t mark) {
    std::vector<Reg> out;
    for (size_t i = mark; i < all.size(); ++i) out.emplace_back(all[i].Where, all[i].Value);
    return out;
  }
  std::vector<Reg> Fp() { return From(Chip().FpWrites().Entries(), fpMark_); }
  std::vector<Reg> I2c() { return From(Chip().I2cWrites().Entries(), i2cMark_); }
  // The last value written to an FP register since the mark (-1: none).
  int LastFp(uint32_t address) {
    int value = -1;
    for (const Reg& r : Fp())
      if (r.first == address) value = static_cast<int>(r.second);
    return value;
  }
  // Works on params_ like Init, so a value the driver writes back can be read there after the
  // call. With force left at 0 the driver is not told to write unchanged settings again.
  ULONG Apply(const LumoModeParams& p, ULONG force = 0) {
    params_ = p;
    return VPX_DecoderSetColor(f_.Ext(), &params_, force);
  }

  DecoderTest::BoardFixture f_;
  LumoModeParams params_{};
  size_t fpMark_ = 0;
  size_t i2cMark_ = 0;
};

TEST_F(Vpx3220Test, InitSequenceAndImage) {
  ASSERT_EQ(Init(VideoIn(LUMO_STD_PAL)), 0u);
  const VpxWork& w = f_.Ext()->DecoderWork.Vpx;
  EXPECT_EQ(w.Version, Vpx3220::kVersion400);
  EXPECT_EQ(w.PartNumber, Vpx3220::kPartVpx3220A);
  EXPECT_EQ(w.Force, 0u);

  // Init was called without Mark, so both marks are still 0 and this is the whole log, starting
  // with the probe.
  const auto i2c = I2c();
  ASSERT_GE(i2c.size(), 4u);
  EXPECT_EQ(i2c[0], Reg(0x00, 0x00)) << "the probe";
  EXPECT_EQ(i2c[1], Reg(0xF1, 0x88)) << "version 0x400 settings";
  EXPECT_EQ(i2c[2], Reg(0xF0, 0x4A));
  EXPECT_EQ(Chip().GetI2c(0xD8), 0x3C);
  EXPECT_EQ(Chip().GetI2c(0xEA), 0x08);
  EXPECT_EQ(Chip().GetI2c(VPX_OUTPUT_REG), VPX_OUTPUT_OFF) << "output left off";
  EXPECT_EQ(i2c.back(), Reg(VPX_OUTPUT_REG, VPX_OUTPUT_OFF));
  EXPECT_EQ(i2c[i2c.size() - 2], Reg(VPX_OUTPUT_REG, VPX_OUTPUT_OFF)) << "written twice";

  // Window 2 off; window 1 for 625 lines, 768 pixels.
  EXPECT_EQ(Chip().GetFp(0x8F), 0xA00);
  // Expected values of FP registers 0x88 to 0x8D in that order; 0x300 is 768, the pixel count, and
  // stands in both of the last two.
  const uint16_t window[] = {0x17, 0x129, 0x129, 0, 0x300, 0x300};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Chip().GetFp(0x88 + i), window[i]) << i;
  EXPECT_EQ(Chip().GetFp(VPX3220_FP_STANDARD), 0x001) << "PAL, the latch bit cleared by the chip";
  // Colour for PAL at the neutral settings.
  EXPECT_EQ(Chip().GetFp(0x1C), 0x800);
  // Integer arithmetic: 140 * 4094 is 573160, divided by 255 gives 2247, and adding 1 makes 2248.
  // The neutral saturation is thus 140, not 128.
  EXPECT_EQ(Chip().GetFp(0xA0), 140 * 4094 / 255 + 1);
  EXPECT_EQ(Chip().GetI2c(0xE7), 123 / 4);
  EXPECT_EQ(Chip().GetI2c(0xE6), 0);
  // Sharpness 128 switches peaking off; composite input.
  EXPECT_EQ(Chip().GetI2c(0xD0), 0);
  EXPECT_EQ(Chip().GetI2c(0x31), 6);
  EXPECT_EQ(Chip().GetI2c(0x33) & 3, 1);
  // Control word: bit 0 set, window bits released, every latch bit cleared.
  EXPECT_EQ(Chip().GetFp(VPX3220_FP_CONTROL) & 0x72, 0);
  // The mask takes bits 0 and 7 together: bit 0 has to be set and bit 7 has to be back at 0 after
  // the init.
  EXPECT_EQ(Chip().GetFp(VPX3220_FP_CONTROL) & 0x81, 0x01);
  EXPECT_EQ(Chip().BusyViolations(), 0u);
}

TEST_F(Vpx3220Test, VersionSettings) {
  struct Case {
    uint16_t Version;
    std::vector<Reg> I2c;  // after the probe
    int FpD0;
  };
  // Version 0x700 adds a write to 0xD7 and one to FP register 0xD0; the other two differ only in
  // the value for 0xF0. An FpD0 of -1 stands for no write to that register at all.
  const Case cases[] = {
      {Vpx3220::kVersion700, {{0xF1, 0x08}, {0xD7, 0x20}, {0xF0, 0x4A}}, 0xFFF},
      {Vpx3220::kVersion400, {{0xF1, 0x88}, {0xF0, 0x4A}}, -1},
      {Vpx3220::kVersion410, {{0xF1, 0x88}, {0xF0, 0x8A}}, -1},
  };
  for (const Case& c : cases) {
    // The version has to be in the chip before the init reads it, so each case gets a board of its
    // own instead of the fixture's.
    DecoderTest::BoardFixture f(BoardPreset::TarnPlus);
    Vpx3220& chip = f.Decoder<Vpx3220>();
    chip.SetVersion(c.Version);
    LumoModeParams p = VideoIn(LUMO_STD_PAL);
    ASSERT_EQ(VPX_DecoderInit(f.Ext(), &p), 0u) << c.Version;
    const auto writes = chip.I2cWrites().Entries();
    // Entry 0 is the probe, so the version settings start at entry 1. The access through at()
    // throws if the driver wrote too little, instead of reading past the end.
    for (size_t i = 0; i < c.I2c.size(); ++i)
      EXPECT_EQ(Reg(writes.at(1 + i).Where, writes.at(1 + i).Value), c.I2c[i]) << c.Version << " " << i;
    const auto d0 = chip.FpWrites().At(0xD0);
    EXPECT_EQ(d0.empty() ? -1 : static_cast<int>(d0[0].Value), c.FpD0) << c.Version;
  }
}

TEST_F(Vpx3220Test, PartNumbersAndVersionsRefused) {
  struct Case {
    uint16_t Part;
    uint16_t Version;
    ULONG Result;
    ULONG BoardType;  // bits 0-3 of the board flags afterwards (start: 4)
  };
  // The two 3220A part numbers keep board type 4, while 3216B and 3214C turn it into 1. An unknown
  // part and an unknown version both give 7 and have to leave the type as it was.
  const Case cases[] = {
      {Vpx3220::kPartVpx3220A, Vpx3220::kVersion400, 0, 4},
      {Vpx3220::kPartVpx3220AOld, Vpx3220::kVersion400, 0, 4},
      {Vpx3220::kPartVpx3216B, Vpx3220::kVersion400, 0, 1},
      {Vpx3220::kPartVpx3214C, Vpx3220::kVersion700, 0, 1},
      {Vpx3220::kPartForeign, Vpx3220::kVersion400, 7, 4},
      {Vpx3220::kPartVpx3220A, 0xFFF, 7, 4},
  };
  for (const Case& c : cases) {
    DecoderTest::BoardFixture f(BoardPreset::TarnPlus);
    Vpx3220& chip = f.Decoder<Vpx3220>();
    chip.SetPartNumber(c.Part);
    chip.SetVersion(c.Version);
    // Sets the type bits to the known start value 4 and keeps the other flags, so a changed type
    // afterwards can only come from the init.
    f.Ext()->BoardFlags = (f.Ext()->BoardFlags & ~LUMO_BOARD_TYPE_MASK) | LUMO_BOARD_TYPE_VPX;
    LumoModeParams p = VideoIn(LUMO_STD_PAL);
    EXPECT_EQ(VPX_DecoderInit(f.Ext(), &p), c.Result) << std::hex << c.Part << " " << c.Version;
    EXPECT_EQ(f.Ext()->BoardFlags & LUMO_BOARD_TYPE_MASK, c.BoardType) << std::hex << c.Part;
  }
}

TEST_F(Vpx3220Test, ProbeAndLatchFailuresAreSeven) {
  Chip().SetPresent(false);
  EXPECT_EQ(Init(VideoIn(LUMO_STD_PAL)), VPX_ERROR_I2C);
  // The chip answers again before the latch is blocked; otherwise the second init would fail at
  // the probe and say nothing about the latch.
  Chip().SetPresent(true);
  Chip().SetLatchNeverClears(true);
  EXPECT_EQ(Init(VideoIn(LUMO_STD_PAL)), VPX_ERROR_I2C);
}

// Neutral hue sits at the bottom of the register range: only hues above 128 move it, and only
// for the 525-line colour set.
TEST_F(Vpx3220Test, HueMapping) {
  struct Case {
    DWORD Standard;
    DWORD Hue;
    uint16_t Reg;
  };
  // Taken as signed 12-bit numbers, 0x800 is the lowest value, 0x000 the middle and 0x7F0 (2032)
  // nearly the top. Hue 0 and hue 128 both give the lowest one, and the last two cases show that
  // hue 255 has no effect outside LUMO_STD_NTSC.
  const Case cases[] = {{LUMO_STD_NTSC, 0, 0x800},   {LUMO_STD_NTSC, 128, 0x800}, {LUMO_STD_NTSC, 192, 0x000},
                        {LUMO_STD_NTSC, 255, 0x7F0}, {LUMO_STD_PAL, 255, 0x800},  {LUMO_STD_NTSC_ALT, 255, 0x800}};
  for (const Case& c : cases) {
    // Starting again in the same standard puts the settings back to neutral, so the change below
    // is one of hue and brightness alone and not of the standard.
    InitOk(VideoIn(c.Standard));
    LumoModeParams p = VideoIn(c.Standard);
    p.Hue = c.Hue;
    p.Brightness = 129;  // a second change, to show the hue was looked at
    EXPECT_EQ(Apply(p), 0u);
    EXPECT_EQ(Chip().GetFp(0x1C), c.Reg) << c.Standard << "/" << c.Hue;
  }
}

TEST_F(Vpx3220Test, BrightnessAndContrastBounds) {
  struct Case {
    DWORD Standard;
    DWORD Value;
    uint8_t Brightness;
    uint8_t Contrast;
  };
  // Brightness is a signed byte: 0x7F and 0x80 are its ends, 127 and -128, and 105 - 128 + 256 is
  // 233 (0xE9), the byte for -23. Contrast runs from 0 to 63. The middle setting 128 gives
  // different results by standard: -23 and 32 for NTSC, 0 and 30 for PAL.
  const Case cases[] = {{LUMO_STD_NTSC, 255, 0x7F, 63}, {LUMO_STD_NTSC, 0, 0x80, 0},
                        {LUMO_STD_NTSC, 128, 105 - 128 + 256, 32}, {LUMO_STD_PAL, 128, 0x00, 30}};
  for (const Case& c : cases) {
    InitOk(VideoIn(c.Standard));
    LumoModeParams p = VideoIn(c.Standard);
    p.Brightness = c.Value;
    p.Contrast = c.Value;
    Apply(p);
    EXPECT_EQ(Chip().GetI2c(0xE6), c.Brightness) << c.Standard << "/" << c.Value;
    EXPECT_EQ(Chip().GetI2c(0xE7), c.Contrast) << c.Standard << "/" << c.Value;
  }
}

TEST_F(Vpx3220Test, SaturationOrdinaryAndSecam) {
  InitOk(VideoIn(LUMO_STD_PAL));
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  p.Saturation = 255;
  Apply(p);
  // At 255 the formula gives 4094 + 1 = 4095, the largest 12-bit value, so the top setting does
  // not overflow the register.
  EXPECT_EQ(Fp().front(), Reg(0xA0, 255 * 4094 / 255 + 1));
  EXPECT_EQ(Fp().back().first, VPX3220_FP_CONTROL) << "then the colour latch";
  EXPECT_EQ(Fp().back().second & 0x10, 0x10u);

  // SECAM does not use the ordinary saturation register, which has to go to 0. The strength comes
  // from a table with a pair of values for 0xA3 and 0xA4.
  p = VideoIn(LUMO_STD_SECAM);
  Apply(p);
  EXPECT_EQ(Chip().GetFp(0xA0), 0);
  // The index is 140 * 10 / 128 = 1400 / 128, cut to 10. For 255 below it is 2550 / 128, cut to
  // 19, so the table needs at least 20 rows.
  EXPECT_EQ(Chip().GetFp(0xA3), VpxSecamSaturation[140 * 10 / 128][0]);
  EXPECT_EQ(Chip().GetFp(0xA4), VpxSecamSaturation[140 * 10 / 128][1]);
  p.Saturation = 255;
  Apply(p);
  EXPECT_EQ(Chip().GetFp(0xA3), 0x5CD) << "the top of the scale reaches index 19";
  EXPECT_EQ(Chip().GetFp(0xA4), 0x47C);
}

TEST_F(Vpx3220Test, Sharpness) {
  struct Case {
    DWORD Sharpness;
    DWORD Input;
    uint8_t Peaking;
    uint8_t R22Bit7;
    uint8_t R31;
  };
  // Peaking has bit 6 set along with its value: sharpness 0 gives 20 | 0x40 = 0x54, 119 gives 0x45
  // and 125 gives plain 0. For input 0 register 0x31 stays 6 even at 165. For input 1 it goes from
  // 17 at 159 to 19 at 165, where bit 7 of 0x22 is set as well.
  const Case cases[] = {{0, 0, 20 | 0x40, 0, 6},    {119, 0, 5 | 0x40, 0, 6}, {125, 0, 0, 0, 6},
                        {159, 1, 0, 0, 17},         {165, 0, 0, 0, 6},        {165, 1, 0, 0x80, 19}};
  for (const Case& c : cases) {
    LumoModeParams p = VideoIn(LUMO_STD_PAL, c.Input);
    // The init already uses the input of the case, so sharpness is the only setting that changes
    // in Apply.
    InitOk(p);
    p.Sharpness = c.Sharpness;
    Apply(p);
    EXPECT_EQ(Chip().GetI2c(0xD0), c.Peaking) << c.Sharpness;
    EXPECT_EQ(Chip().GetI2c(0xD1), c.Peaking) << c.Sharpness;
    // Bit 6 of 0x22 is expected in each case; only bit 7 depends on sharpness and input.
    EXPECT_EQ(Chip().GetI2c(0x22) & 0xC0, 0x40 | c.R22Bit7) << c.Sharpness;
    EXPECT_EQ(Chip().GetI2c(0x31), c.R31) << c.Sharpness;
  }
}

TEST_F(Vpx3220Test, StandardChangeWritesStandardTimingWindowsInOrder) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Chip().SetDetectedStandard(1);  // NTSC detected
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  p.VideoInFlags |= LUMO_VIN_FLAG_720;
  EXPECT_EQ(Apply(p), 0u);
  auto fp = Fp();
  // Standard word with its latch bit, timing for detected 1, then window 1.
  ASSERT_GE(fp.size(), 12u);
  // 0x013 is the NTSC code 3 with the latch bit 0x10 added. The chip clears that bit, so it shows
  // in the write log but no longer in the register.
  EXPECT_EQ(fp[0], Reg(VPX3220_FP_STANDARD, 0x013));
  // The first three entries are the timing and the other six the window. 0x2D0 is 720, which comes
  // from the 720 flag set above; without the flag it would be the wider line.
  const std::vector<Reg> rest = {{0xC1, 0x56}, {0xE7, 0x20A}, {0x4B, 0x29C}, {0x88, 0x13}, {0x89, 0xF9},
                                 {0x8A, 0xF9}, {0x8B, 0},     {0x8C, 0x2D0}, {0x8D, 0x2D0}};
  EXPECT_EQ(std::vector<Reg>(fp.begin() + 1, fp.begin() + 10), rest);
  EXPECT_EQ(fp[10].first, VPX3220_FP_CONTROL);
  // The control word follows the six window words and sets bits 5 and 7. The next control write
  // has bit 7 down again, so the request is a pulse and does not stay on.
  EXPECT_EQ(fp[10].second & 0xA0, 0xA0u);
  EXPECT_EQ(fp[11].first, VPX3220_FP_CONTROL);
  EXPECT_EQ(fp[11].second & 0x80, 0u) << "bit 7 released";
  EXPECT_EQ(f_.Ext()->VideoInCurrent.Standard, LUMO_STD_NTSC);
  EXPECT_EQ(Chip().GetFp(0x1C), 0x800);
  EXPECT_EQ(Chip().GetI2c(0xE6), static_cast<uint8_t>(105 - 128)) << "colour follows the new standard";
}

TEST_F(Vpx3220Test, StandardCodes) {
  // Indexed by the driver's standard number. Numbers 5 and 7 share chip code 7, so the register
  // alone does not tell which of the two was asked for.
  const uint16_t codes[9] = {0x3, 0x1, 0x5, 0x9, 0xB, 0x7, 0xF, 0x7, 0xD};
  InitOk(VideoIn(LUMO_STD_PAL));
  for (DWORD s = 0; s < 9; ++s) {
    EXPECT_EQ(Apply(VideoIn(s)), 0u) << s;
    // The mask drops bit 4 (latch) and bit 5 (S-Video) and keeps the automatic bits 0x3C0, so a
    // leftover automatic mode would fail here too.
    EXPECT_EQ(Chip().GetFp(VPX3220_FP_STANDARD) & 0x3CF, codes[s]) << s;
  }
  // An unknown code is refused and nothing is kept.
  EXPECT_EQ(Apply(VideoIn(11)), 1u);
  // 8 is the last standard the loop applied with success.
  EXPECT_EQ(f_.Ext()->VideoInCurrent.Standard, 8u);
}

TEST_F(Vpx3220Test, AutomaticStandardReportsTheDetectedOne) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Chip().SetDetectedStandard(3);  // code 5
  // The count is taken before the change because polling the latch bit means reading this
  // register; an unchanged count proves that no polling took place.
  const uint32_t standardReads = Chip().FpReads(VPX3220_FP_STANDARD);
  EXPECT_EQ(Apply(VideoIn(9)), 0u);
  EXPECT_EQ(params_.VideoInStandard, 5u);
  const auto fp = Fp();
  ASSERT_FALSE(fp.empty());
  EXPECT_EQ(fp[0], Reg(VPX3220_FP_STANDARD, 0x3C0 | 0x10)) << "automatic bits, no code";
  EXPECT_EQ(LastFp(0xC1), -1) << "no timing set-up";
  EXPECT_EQ(Chip().FpReads(VPX3220_FP_STANDARD), standardReads) << "no wait for the latch bit";
  // Code 10 only reports.
  Mark();
  Chip().SetDetectedStandard(0);
  // Detected value 0 is reported as standard 1, and the standard register is not written.
  EXPECT_EQ(Apply(VideoIn(10)), 0u);
  EXPECT_EQ(params_.VideoInStandard, 1u);
  EXPECT_EQ(LastFp(VPX3220_FP_STANDARD), -1);
}

TEST_F(Vpx3220Test, DetectionTable) {
  // Indexed by the value the chip reports. Several values fall together: 4 and 6 both give 3, and
  // 1 and 7 both give 0.
  const DWORD codes[8] = {1, 0, 2, 5, 3, 4, 3, 0};
  InitOk(VideoIn(LUMO_STD_PAL));
  for (uint8_t d = 0; d < 8; ++d) {
    Chip().SetDetectedStandard(d);
    // 99 is no result of the table, so a call that leaves the variable alone fails the comparison.
    DWORD standard = 99;
    EXPECT_EQ(VPX_DecoderCheckStandard(f_.Ext(), &standard), 0u);
    EXPECT_EQ(standard, codes[d]) << int(d);
  }
}

TEST_F(Vpx3220Test, LatchBound) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Chip().SetLatchReads(VPX_POLL_READS - 1);  // clears on the 100th read
  EXPECT_EQ(Apply(VideoIn(LUMO_STD_NTSC)), 0u);
  // One pending read more than before: the last read the driver allows itself still sees the bit
  // set, and the change is refused with 1.
  Chip().SetLatchReads(VPX_POLL_READS);
  EXPECT_EQ(Apply(VideoIn(LUMO_STD_PAL)), 1u);
  EXPECT_EQ(f_.Ext()->VideoInCurrent.Standard, LUMO_STD_NTSC) << "the refused standard is not kept";
}

TEST_F(Vpx3220Test, BusyBoundAndStuckInterface) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Chip().SetBusyReads(VPX_POLL_READS - 1);
  EXPECT_EQ(FpWrite(f_.Ext(), 0x1C, 0x123), 0u);
  EXPECT_EQ(Chip().GetFp(0x1C), 0x123);
  Chip().SetBusyReads(VPX_POLL_READS);
  EXPECT_EQ(FpWrite(f_.Ext(), 0x1C, 0x321), VPX_ERROR_TIMEOUT);
  // Back to a short busy time, so the time-outs that follow come from the stuck interface alone.
  Chip().SetBusyReads(1);
  Chip().SetBusyStuck(true);
  EXPECT_EQ(FpWrite(f_.Ext(), 0x1C, 0x456), VPX_ERROR_TIMEOUT) << "busy is 1 on this chip, not 7";
  USHORT value = 0;
  EXPECT_EQ(FpRead(f_.Ext(), 0x1C, &value), VPX_ERROR_TIMEOUT);
  // The interface is released before the chip is taken away, so the next error has to be the
  // missing acknowledge and not another time-out.
  Chip().SetBusyStuck(false);
  Chip().SetPresent(false);
  EXPECT_EQ(FpWrite(f_.Ext(), 0x1C, 0x456), VPX_ERROR_I2C);
}

TEST_F(Vpx3220Test, InputSelection) {
  InitOk(VideoIn(LUMO_STD_PAL));
  Apply(VideoIn(LUMO_STD_PAL, 1));
  // 0x0E is 2 | 0x0C. Bit 5 of the standard word goes with this input as well and has to be
  // cleared again when another input is chosen.
  EXPECT_EQ(Chip().GetI2c(0x33) & 0x0F, 0x0E) << "S-Video: 2, bits 2-3 set";
  EXPECT_EQ(Chip().GetFp(VPX3220_FP_STANDARD) & 0x20, 0x20);
  EXPECT_EQ(Chip().GetI2c(0x31), 17) << "sharpness re-applied for the input";
  Apply(VideoIn(LUMO_STD_PAL, 2));
  EXPECT_EQ(Chip().GetI2c(0x33) & 0x03, 0);
  EXPECT_EQ(Chip().GetFp(VPX3220_FP_STANDARD) & 0x20, 0);
  EXPECT_EQ(Chip().GetI2c(0x31), 6);
}

TEST_F(Vpx3220Test, Version700InputSetsSVideoModeAndCoring) {
  // The version has to be set before the init, which reads it from the chip.
  Chip().SetVersion(Vpx3220::kVersion700);
  InitOk(VideoIn(LUMO_STD_PAL));
  Chip().SetDetectedStandard(7);
  Chip().SetI2c(0x34, 0x03);
  Apply(VideoIn(LUMO_STD_PAL, 1));
  // 0x34 = 3 | 4 (S-Video): 25 + gain (0x22 = 0x48: 1 -> 3) + 8, capped at 31; the sharpness
  // that follows writes 0x31 for the S-Video input again.
  const auto i2c = I2c();
  // The uncapped sum would be 25 + 3 + 8 = 36. The register no longer holds 31 at the end because
  // sharpness writes it afterwards, so the log is searched instead.
  auto it = std::find(i2c.begin(), i2c.end(), Reg(0x31, 31));
  EXPECT_NE(it, i2c.end());
  EXPECT_EQ(Chip().GetI2c(0x34), 3) << "detected 7 writes 3 again";
  EXPECT_EQ(Chip().GetI2c(0x33) & 0x0C, 0x0C);
}

TEST_F(Vpx3220Test, ScalerEnableAndDeinit) {
  InitOk(VideoIn(LUMO_STD_PAL));
  LumoScalerParams s{};
  // 0x1F0 is 496; the scaler puts the same width into both 0x8C and 0x8D.
  s.Scaler = 0x1F0;
  EXPECT_EQ(VPX_DecoderSetScaler(f_.Ext(), &s), 0u);
  EXPECT_EQ(Chip().GetFp(0x8C), 0x1F0);
  EXPECT_EQ(Chip().GetFp(0x8D), 0x1F0);
  EXPECT_EQ(f_.Ext()->DecoderWork.Vpx.WindowsLatched, 1u);
  // A new standard writes the windows again, and the flag set by the scaler call has to fall back
  // to 0 with it.
  Apply(VideoIn(LUMO_STD_NTSC));
  EXPECT_EQ(f_.Ext()->DecoderWork.Vpx.WindowsLatched, 0u);

  Mark();
  VPX_DecoderEnable(f_.Ext(), 1);
  // The whole list is compared, so enabling may write this register twice and nothing else.
  EXPECT_EQ(I2c(), (std::vector<Reg>{{0xF2, 0x5B}, {0xF2, 0x5B}}));
  VPX_DecoderDeinit(f_.Ext());
  EXPECT_EQ(Chip().GetI2c(0x33) & 0xC0, 0xC0);
}

}  // namespace
