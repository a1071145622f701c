// The encoder front and the three encoder drivers against the chip models: probe and board
// flags, write sequences, the standard tables and what an unchanged or refused request leaves.
#include "ENCODER.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ADV7176RS.h"
#include "Decoder.h"
#include "EncoderTestSupport.h"
#include "SAA7110.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "adv7176.h"
#include "mse3000.h"

namespace {

using EncoderTest::EncoderBoard;
using EncoderTest::VideoOut;
using EncoderTest::Write;
using SimBoard::Adv7176;
using SimBoard::BoardPreset;

// --- EncoderInit -----------------------------------------------------------------------------

enum class Place { Primary, Alternative, Missing };

// One row of the probe test: the preset to build, where an ADV7176 answers on its bus, and what
// EncoderInit has to return and leave in the flags.
struct ProbeCase {
  const char* Name;
  BoardPreset Preset;
  Place Adv;
  ULONG Result;
  ULONG Flags;  // board type and encoder bits afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProbeCase. A failing row is then shown by its name instead of a dump of its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.Name; }

class EncoderProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// The place of the chip is acted out with two models: the board's own one is silenced unless the
// row says Primary, and for Alternative a second one joins the bus at the other address. No ASSERT
// is used in the body, so the clean-up at the end is reached even when an expectation fails.
TEST_P(EncoderProbeTest, FindsTheEncoderAndSetsTheFlags) {
  const ProbeCase& c = GetParam();
  EncoderBoard f(c.Preset);
  Adv7176 moved(Adv7176::kAddressAlt);
  // The board hands out a pointer, tested here first, because the helper f.Adv() dereferences it
  // and a preset may come without this chip.
  if (f.Board().Adv() && c.Adv != Place::Primary) f.Adv().SetPresent(false);
  if (c.Adv == Place::Alternative) f.Board().I2c().AddSlave(&moved);
  // Stale type and encoder bits go; the others stay.
  f.Ext()->BoardFlags |= LUMO_BOARD_TYPE_NO_AUDIO | ENCODER_KIND_MASK;
  // Taken after the stale bits are planted and before the call, so the last flag check compares
  // just the bits that EncoderInit has to leave alone.
  const ULONG others = f.Ext()->BoardFlags & ~(LUMO_BOARD_TYPE_MASK | ENCODER_KIND_MASK);
  LumoModeParams p = VideoOut(LUMO_STD_PAL);
  EXPECT_EQ(EncoderInit(f.Ext(), &p), c.Result);
  EXPECT_EQ(f.Ext()->BoardFlags & (LUMO_BOARD_TYPE_MASK | ENCODER_KIND_MASK), c.Flags);
  EXPECT_EQ(f.Ext()->BoardFlags & ~(LUMO_BOARD_TYPE_MASK | ENCODER_KIND_MASK), others);
  if (c.Adv == Place::Alternative) {
    // The address that answered has to be remembered, since later register writes go there. The
    // write log of the second model shows that the chip was really addressed and not just
    // recorded.
    EXPECT_EQ(f.Ext()->EncoderWork.Adv.Address, Adv7176::kAddressAlt);
    EXPECT_FALSE(moved.Writes().Entries().empty());
  }
  // The second model is a local declared after the board and so is destroyed before it; the bus
  // must drop its pointer first. This also runs for rows that never added the model, so
  // RemoveSlave has to accept a slave it does not know.
  f.Board().I2c().RemoveSlave(&moved);
}

// The TarnPlus rows end with 0x004, plus 0x100 when an ADV7176 answers: 0x104. Without one they
// still return 0, because a write to the IM bus succeeds with nobody listening and so cannot
// report a missing chip. The Tarn rows have no such second choice: a missing ADV7176 is an error
// there, yet 0x100 is set all the same.
INSTANTIATE_TEST_SUITE_P(
    Boards, EncoderProbeTest,
    ::testing::Values(ProbeCase{"VpxAdv", BoardPreset::TarnPlus, Place::Primary, 0, 0x104},
                      ProbeCase{"VpxAdvAt56", BoardPreset::TarnPlus, Place::Alternative, 0, 0x104},
                      ProbeCase{"VpxNoAdvTakesMse", BoardPreset::TarnPlus, Place::Missing, 0, 0x004},
                      ProbeCase{"VpxMse", BoardPreset::TarnPlusMse, Place::Missing, 0, 0x004},
                      ProbeCase{"Saa", BoardPreset::Tarn, Place::Primary, 0, 0x100},
                      ProbeCase{"SaaAt56", BoardPreset::Tarn, Place::Alternative, 0, 0x100},
                      ProbeCase{"SaaNoAdv", BoardPreset::Tarn, Place::Missing, ENCODER_ERROR_NO_ACK, 0x100}),
    [](const auto& info) { return std::string(info.param.Name); });

// No mark is taken, so the list runs from the start of the log: finding the chip costs one write,
// and the full set-up is left to the first play. EncoderDeinit leaves 0xC0 in register 13, the
// same value that ADV_EncoderPower writes for power off.
TEST(EncoderInitTest, VpxProbeWritesOnlyTheOutputOff) {
  EncoderBoard f(BoardPreset::TarnPlus);
  LumoModeParams p = VideoOut(LUMO_STD_PAL);
  ASSERT_EQ(EncoderInit(f.Ext(), &p), 0u);
  EXPECT_EQ(f.AdvWrites(), (std::vector<Write>{{1, 0x78}}));
  EncoderDeinit(f.Ext());
  EXPECT_EQ(f.Adv().Get(13), 0xC0);
  EXPECT_FALSE(f.Adv().Encoding());
}

// Unlike the ADV7176 on a VPX board, which waits for the first play, the MSE3000 is loaded during
// EncoderInit. The ident line has to be made ready before that, or the register writes would not
// reach the chip. Register 0 = 0x4C is the first carrier byte of the PAL row in kMseRows.
TEST(EncoderInitTest, MseBoardReadiesTheIdentLineAndSetsTheChipUp) {
  EncoderBoard f(BoardPreset::TarnPlusMse);
  Vexil_WriteReg(f.Ext(), VEXIL_SYSTEM_CONTROL, 0x01000040);  // the ident line still an input
  LumoModeParams p = VideoOut(LUMO_STD_PAL);
  ASSERT_EQ(EncoderInit(f.Ext(), &p), 0u);
  EXPECT_EQ(Vexil_ReadReg(f.Ext(), VEXIL_SYSTEM_CONTROL) & VEXIL_SYSTEM_MSE3000_OFF, 0u);
  EXPECT_EQ(f.MseWrites().size(), 43u) << "42 registers, then register 33 once more";
  EXPECT_EQ(f.Mse().Get(0), 0x4C);
}

// --- ADV7176 on VPX boards --------------------------------------------------------------------

class AdvVpxTest : public ::testing::Test {
 protected:
  AdvVpxTest() : f_(BoardPreset::TarnPlus) {}
  // The request is copied into a member because the driver takes a pointer to it. An ASSERT in a
  // helper leaves the helper but not the test that called it. The mark at the end keeps the
  // probe's own write out of later lists.
  void Init(LumoModeParams p = VideoOut(LUMO_STD_PAL)) {
    params_ = p;
    ASSERT_EQ(ADV_EncoderInit(f_.Ext(), &params_, ADV7176_ADDRESS), 0u);
    f_.Mark();
  }
  ULONG Set(LumoModeParams p, ULONG play) {
    params_ = p;
    return ADV_EncoderSet(f_.Ext(), &params_, play);
  }
  EncoderBoard f_;
  LumoModeParams params_{};
};

// The vectors are compared whole, so order and repeats count. Registers 2 to 5 take the subcarrier
// word low byte first: 0x0C, 0x8C, 0x79, 0x26 is 0x26798C0C, the square-pixel word of PAL in
// kAdvRows. Bit 7 of register 7 is raised and dropped for the reset, and register 1 comes last, so
// the output opens on a chip that is fully set up.
TEST_F(AdvVpxTest, FirstPlayRunsTheWholeSetUpThenSwitchesTheOutputOn) {
  Init();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1), 0u);
  const std::vector<Write> want = {
      {7, 0x42},                                                     // slave timing
      {0, 0x01}, {2, 0x0C}, {3, 0x8C}, {4, 0x79}, {5, 0x26}, {6, 0},  // PAL, square pixels
      {0, 0x01}, {13, 0x01},                                         // square-pixel clock bit
      {0, 0x09},                                                     // output selector 0
      {7, 0xC2}, {7, 0x42},                                          // timing reset pulse
      {13, 0x49}, {12, 0}, {1, 0}};
  EXPECT_EQ(f_.AdvWrites(), want);
  EXPECT_TRUE(f_.Adv().Encoding());
}

// Switching off does not forget the applied group, which is why switching on again is a single
// write.
TEST_F(AdvVpxTest, EncodingToOffWritesOnlyRegisterOne) {
  Init();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1), 0u);
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 0), 0u);
  EXPECT_EQ(f_.AdvWrites(), (std::vector<Write>{{1, 0x78}}));
  // Off again, and on again with the same group: nothing to set up.
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 0), 0u);
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1), 0u);
  // One list covers both calls: the repeated off adds nothing to it, and the on adds just the
  // write to register 1.
  EXPECT_EQ(f_.AdvWrites(), (std::vector<Write>{{1, 0}}));
}

// Register 0 carries the selector in bits 3 and 4: selector 1 gives 0x10, selector 0 gives 0x08.
// Register 13 ends as 0x48 instead of 0x49, because bit 0 is the square-pixel clock bit and the
// 720-pixel flag drops it.
TEST_F(AdvVpxTest, SelectorAnd720PixelModeTakeEffect) {
  Init();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC, 1, LUMO_VOUT_FLAG_720), 1), 0u);
  EXPECT_EQ(f_.Adv().Get(0) & 0x18, 0x10) << "non-zero selector: bit 4 set, bit 3 clear";
  EXPECT_EQ(f_.Adv().Get(13), 0x48);
  EXPECT_EQ(f_.Adv().Subcarrier(), 0x21F07C16u);
  ASSERT_EQ(ADV_EncoderPower(f_.Ext(), 0), 0u);
  EXPECT_EQ(f_.Adv().Get(13), 0xC0);
  ASSERT_EQ(ADV_EncoderPower(f_.Ext(), 1), 0u);
  // Power off overwrote the register with 0xC0, so power on has to derive the value from the mode
  // in force; a fixed 0x49 would bring back the square-pixel clock.
  EXPECT_EQ(f_.Adv().Get(13), 0x48) << "the 720-pixel row in force";
  // Only the selector changes: the whole set-up runs again for it.
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC, 0, LUMO_VOUT_FLAG_720), 1), 0u);
  EXPECT_EQ(f_.Adv().Get(0) & 0x18, 0x08);
  // The write to register 7 opens the full set-up, so finding it in front shows that a changed
  // selector is not patched in on its own.
  EXPECT_EQ(f_.AdvWrites().front(), (Write{7, 0x42}));
  // A flags change outside bit 1 is not a change for this chip.
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC, 0, LUMO_VOUT_FLAG_720 | LUMO_VOUT_FLAG_NO_VTX), 1), 0u);
  EXPECT_TRUE(f_.AdvWrites().empty());
}

// Expected values for one standard. Mode0 leaves out the selector bits, Square is the subcarrier
// word without the 720-pixel flag, and Clock135 is the word with it. The two differ because the
// word is relative to the pixel clock.
struct AdvRow {
  DWORD Standard;
  uint8_t Mode0;
  uint32_t Square;
  uint32_t Clock135;
};

// Mode register 0 and the subcarrier words of both clock rows, by standard.
constexpr AdvRow kAdvRows[] = {
    {0, 0x04, 0x25555555, 0x21F07C16}, {1, 0x01, 0x26798C0C, 0x2A098ACB}, {2, 0x01, 0x26798C0C, 0x2A098ACB},
    {3, 0x06, 0x254AD475, 0x21E6EFA3}, {4, 0x01, 0x1F15C01D, 0x21F69446},  // PAL-N: 3.582 MHz in both rows
    {5, 0x04, 0x2E3DB901, 0x2A098AC6}, {6, 0x04, 0x25555555, 0x21F07C16}, {8, 0x06, 0x254AD475, 0x21E6EFA3},
};

// Each pass starts with a new Init, so no row can lean on what the one before it left applied. The
// mask ~0x18 removes the selector bits: PAL reads 0x09 with selector 0 and compares as 0x01.
// Register 6 is 0 throughout here, while the SAA7110 driver puts a phase there.
TEST_F(AdvVpxTest, StandardTableInBothClockRows) {
  for (const AdvRow& row : kAdvRows) {
    for (DWORD flags : {DWORD{0}, LUMO_VOUT_FLAG_720}) {
      Init();
      ASSERT_EQ(Set(VideoOut(row.Standard, 0, flags), 1), 0u) << row.Standard;
      EXPECT_EQ(f_.Adv().Subcarrier(), flags ? row.Clock135 : row.Square) << "standard " << row.Standard;
      EXPECT_EQ(f_.Adv().Get(0) & ~0x18, row.Mode0) << "standard " << row.Standard;
      EXPECT_EQ(f_.Adv().Get(6), 0) << "standard " << row.Standard;
    }
  }
}

// A standard has to be checked before the first write and before the request is stored. Otherwise
// the chip would be left half set up, or the next request would be compared with a group that was
// never applied. 0xFFFFFFFF covers the far end of the range, where a signed comparison would let
// it through as -1.
TEST_F(AdvVpxTest, RefusedStandardWritesNothingAndKeepsTheStoredCopy) {
  Init();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1), 0u);
  const EncoderVideoOut before = f_.Ext()->VideoOutCurrent;
  for (DWORD refused : {LUMO_STD_NTSC_443_ALT, DWORD{9}, DWORD{0xFFFFFFFF}}) {
    f_.Mark();
    EXPECT_EQ(Set(VideoOut(refused), 1), ADV7176_REFUSED) << refused;
    EXPECT_TRUE(f_.AdvWrites().empty()) << refused;
    EXPECT_EQ(std::memcmp(&f_.Ext()->VideoOutCurrent, &before, sizeof before), 0) << refused;
  }
  // The next acceptable request is applied in full.
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC), 1), 0u);
  EXPECT_EQ(f_.Adv().Subcarrier(), 0x25555555u);
}

// The helper Init asserts success, so the driver is called directly here. Force has to stay 1
// after both failures: a later request must run the whole set-up and not be taken as unchanged.
TEST_F(AdvVpxTest, SilentChipFailsWith8) {
  f_.Adv().SetPresent(false);
  params_ = VideoOut(LUMO_STD_PAL);
  EXPECT_EQ(ADV_EncoderInit(f_.Ext(), &params_, ADV7176_ADDRESS), ADV7176_ERROR_NO_ACK);
  EXPECT_EQ(Set(VideoOut(LUMO_STD_PAL), 1), ADV7176_ERROR_NO_ACK);
  EXPECT_EQ(f_.Ext()->EncoderWork.Adv.Force, 1u) << "still to be set up in full";
}

// --- ADV7176 on SAA7110 boards ----------------------------------------------------------------

class AdvSaaTest : public ::testing::Test {
 protected:
  AdvSaaTest() : f_(BoardPreset::Tarn) {}
  void Init(LumoModeParams p = VideoOut(LUMO_STD_PAL)) {
    params_ = p;
    ASSERT_EQ(ADV7176_EncoderInit(f_.Ext(), &params_, ADV7176_ADDRESS), 0u);
    f_.Mark();
  }
  // This driver takes encoding and lock as two separate arguments, where the VPX driver has the
  // single play argument.
  ULONG Set(LumoModeParams p, ULONG encode, ULONG lock) {
    params_ = p;
    return ADV7176_EncoderSet(f_.Ext(), &params_, encode, lock);
  }
  ULONG Mode(LumoModeParams p, ULONG mode) {
    params_ = p;
    return ADV7176_EncoderMode(f_.Ext(), &params_, mode);
  }
  // Collects the last value written to each of registers 2 to 5 since the mark, at index register
  // - 2. An entry of -1 means the register was not written, which keeps "left alone" apart from
  // "written as 0".
  std::array<int, 4> SubcarrierWrites() {
    std::array<int, 4> out{-1, -1, -1, -1};
    for (const Write& w : f_.AdvWrites())
      if (w.first >= 2 && w.first <= 5) out[w.first - 2] = w.second;
    return out;
  }
  EncoderBoard f_;
  LumoModeParams params_{};
};

// The values are those of mode 0 for PAL in the mode table further down: low nibble 6 in register
// 7, 0x80 in register 12 and phase 64. Register 0 = 0x09 is 0x01 for PAL plus 0x08 for selector 0.
TEST_F(AdvSaaTest, InitLeavesTheOutputOffInSquarePixelsAndModeZero) {
  Init();
  EXPECT_FALSE(f_.Adv().Encoding());
  EXPECT_EQ(f_.Adv().Get(7), 0x46);
  EXPECT_EQ(f_.Adv().Get(13), 0x49);
  EXPECT_EQ(f_.Adv().Get(12), 0x80);
  EXPECT_EQ(f_.Adv().Get(6), 64) << "PAL phase of mode 0";
  EXPECT_EQ(f_.Adv().Get(0), 0x09) << "PAL, output selector 0";
}

TEST_F(AdvSaaTest, LockWithTheTestBarOffWritesNoSubcarrier) {
  Init();
  ASSERT_EQ(ADV7176_EnableTestBar(f_.Ext(), 0), 0u);
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1, 1), 0u);
  // The four registers are written, with zeros: had they been skipped, the array would hold -1.
  // The carrier is then left to the lock, switched on by bits 1 and 2 of register 13.
  EXPECT_EQ(SubcarrierWrites(), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(f_.Adv().Get(13) & 0x06, 0x06) << "lock bits";
  EXPECT_TRUE(f_.Adv().Encoding());
  // With the test picture on the encoder draws its own carrier again.
  ASSERT_EQ(ADV7176_EnableTestBar(f_.Ext(), 1), 0u);
  // The lock has to be dropped first. The chip is locked at this point, and a request equal to the
  // one in force writes nothing, so the next call would otherwise have no change to act on.
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1, 0), 0u);
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1, 1), 0u);
  EXPECT_EQ(SubcarrierWrites(), (std::array<int, 4>{0x0C, 0x8C, 0x79, 0x26}));
}

// 0x49 has bits 1 and 2 clear, so the set-up ends unlocked whatever was there before. What the
// driver remembers about the lock has to agree with that, or the first locked request would pass
// as unchanged and leave the bits at 0.
TEST_F(AdvSaaTest, InitDropsTheLockBitsSoTheFirstLockedRequestSetsThemAgain) {
  Init();
  ASSERT_EQ(f_.Adv().Get(13) & 0x06, 0) << "register 13 = 0x49 at the end of the set-up";
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1, 1), 0u);
  EXPECT_EQ(f_.Adv().Get(13) & 0x06, 0x06);
}

// The standard and the selector share register 0, so a new standard must not simply overwrite it
// with its table value: 0x04 for NTSC joined with 0x10 for the selector gives 0x14.
TEST_F(AdvSaaTest, NewStandardKeepsTheOutputSelection) {
  Init(VideoOut(LUMO_STD_PAL, 1));
  ASSERT_EQ(f_.Adv().Get(0) & 0x18, 0x10);
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC, 1), 1, 0), 0u);
  EXPECT_EQ(f_.Adv().Get(0), 0x14) << "NTSC with the non-zero selector";
  EXPECT_EQ(f_.Adv().Subcarrier(), 0x25555555u);
}

TEST_F(AdvSaaTest, UnchangedRequestWritesNothing) {
  Init();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1, 0), 0u);
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1, 0), 0u);
  EXPECT_TRUE(f_.AdvWrites().empty());
  // Encoding off touches register 1 only.
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 0, 0), 0u);
  // No new mark was taken, so this list also confirms that the repeated request before it wrote
  // nothing.
  EXPECT_EQ(f_.AdvWrites(), (std::vector<Write>{{1, 0x78}}));
}

TEST_F(AdvSaaTest, VideotextLinesFollowStandardAndFlag) {
  struct Case {
    DWORD Standard;
    DWORD Flags;
    bool Fill;
  } cases[] = {{LUMO_STD_PAL, LUMO_VOUT_FLAG_NO_VTX, true},  {LUMO_STD_SECAM, LUMO_VOUT_FLAG_NO_VTX, true},
               {LUMO_STD_PAL_N, LUMO_VOUT_FLAG_NO_VTX, true}, {LUMO_STD_NTSC, LUMO_VOUT_FLAG_NO_VTX, false},
               {LUMO_STD_PAL, 0, false}};
  // There is one Init for the whole table, so each row works on what the last one left. The NTSC
  // row follows a filled one and therefore proves that the registers are cleared again. The flag
  // alone is not enough for the fill: NTSC has it set and still expects zeros.
  Init();
  for (const Case& c : cases) {
    ASSERT_EQ(Set(VideoOut(c.Standard, 0, c.Flags), 1, 0), 0u);
    for (int reg = 14; reg <= 17; ++reg) EXPECT_EQ(f_.Adv().Get(reg), c.Fill ? 0xFF : 0) << c.Standard;
    EXPECT_EQ(f_.Adv().Get(18), c.Fill ? 0x10 : 0) << c.Standard;
  }
}

// The rows build on each other from the mode 0 that Init leaves. The phase depends on both
// standard and mode: PAL has 39 in mode 2 and 64 in mode 0. Mode accepts LUMO_STD_NTSC_443_ALT,
// which the Set of the same driver refuses.
TEST_F(AdvSaaTest, ModeSetsTimingAdjustmentAndPhaseOnlyWhenChanged) {
  struct Case {
    DWORD Standard;
    ULONG Mode;
    uint8_t Timing;  // low nibble of register 7
    uint8_t Adjust;
    uint8_t Phase;
  } cases[] = {{LUMO_STD_NTSC, 2, 0x0E, 0x00, 2}, {LUMO_STD_PAL, 2, 0x0E, 0x00, 39}, {LUMO_STD_PAL, 0, 0x06, 0x80, 64},
               {LUMO_STD_PAL_M, 0, 0x06, 0x80, 26}, {LUMO_STD_NTSC_443_ALT, 0, 0x06, 0x80, 26},
               {LUMO_STD_PAL_60, 0, 0x06, 0x80, 64}};
  Init();
  for (const Case& c : cases) {
    ASSERT_EQ(Mode(VideoOut(c.Standard), c.Mode), 0u);
    EXPECT_EQ(f_.Adv().Get(7) & 0x0F, c.Timing) << c.Standard << "/" << c.Mode;
    EXPECT_EQ(f_.Adv().Get(12), c.Adjust) << c.Standard << "/" << c.Mode;
    EXPECT_EQ(f_.Adv().Get(6), c.Phase) << c.Standard << "/" << c.Mode;
  }
  // The last row of the table is asked for once more; with the same standard and mode in force
  // nothing may be written.
  f_.Mark();
  ASSERT_EQ(Mode(VideoOut(LUMO_STD_PAL_60), 0), 0u);
  EXPECT_TRUE(f_.AdvWrites().empty());
}

// The test bar and the mode both own bits of register 7. Mode 0 has low nibble 0x06, and the
// colour-bar bit 0x08 makes it 0x0E. Mode 2 has 0x0E too, so the nibble alone does not tell the
// two states apart.
TEST_F(AdvSaaTest, TestBarMakesTheNextModeWriteAndSurvivesIt) {
  Init();
  ASSERT_EQ(ADV7176_EnableTestBar(f_.Ext(), 1), 0u);
  EXPECT_TRUE(f_.Adv().ColourBars());
  EXPECT_EQ(f_.Adv().Get(7) & 0x08, 0x08);
  f_.Mark();
  ASSERT_EQ(ADV7176_EnableTestBar(f_.Ext(), 1), 0u);
  EXPECT_TRUE(f_.AdvWrites().empty()) << "unchanged";
  // Init already left PAL in mode 0, so without the test bar this call would be skipped as
  // unchanged. Switching the bar on has to invalidate the remembered mode.
  ASSERT_EQ(Mode(VideoOut(LUMO_STD_PAL), 0), 0u);
  EXPECT_FALSE(f_.AdvWrites().empty()) << "same mode and standard, written again after the test bar";
  EXPECT_EQ(f_.Adv().Get(7) & 0x0F, 0x0E) << "mode 0 timing with the colour-bar bit kept";
  ASSERT_EQ(ADV7176_EnableTestBar(f_.Ext(), 0), 0u);
  EXPECT_FALSE(f_.Adv().ColourBars());
  EXPECT_EQ(f_.Adv().Get(7) & 0x08, 0);
}

TEST_F(AdvSaaTest, RefusedStandardWritesNothing) {
  Init();
  const EncoderVideoOut before = f_.Ext()->VideoOutCurrent;
  EXPECT_EQ(Set(VideoOut(LUMO_STD_NTSC_443_ALT), 1, 0), ADV7176_REFUSED);
  EXPECT_EQ(Set(VideoOut(9), 1, 0), ADV7176_REFUSED);
  EXPECT_TRUE(f_.AdvWrites().empty());
  EXPECT_EQ(std::memcmp(&f_.Ext()->VideoOutCurrent, &before, sizeof before), 0);
  // A refused standard at start-up fails the probe.
  params_ = VideoOut(9);
  // Start-up does not pass the refusal on: its caller sees the same code as for a silent chip and
  // cannot tell the two apart.
  EXPECT_EQ(ADV7176_EncoderInit(f_.Ext(), &params_, ADV7176_ADDRESS), ADV7176_ERROR_NO_ACK);
}

// --- MSE3000 ----------------------------------------------------------------------------------

class MseTest : public ::testing::Test {
 protected:
  // These tests call the MSE3000 driver directly, without EncoderInit in front of it, so the
  // fixture itself has to prepare the board for the IM bus before the first write.
  MseTest() : f_(BoardPreset::TarnPlusMse) { Vexil_InitForMSE3000(f_.Ext()); }
  void Init(LumoModeParams p = VideoOut(LUMO_STD_PAL)) {
    params_ = p;
    ASSERT_EQ(MSE3000_EncoderInit(f_.Ext(), &params_), 0u);
    f_.Mark();
  }
  ULONG Set(LumoModeParams p, ULONG play) {
    params_ = p;
    return MSE3000_EncoderSet(f_.Ext(), &params_, play);
  }
  EncoderBoard f_;
  LumoModeParams params_{};
};

// Standard and selector both change here, so a reload and an output step follow each other. The
// reload is one command and registers 0 to 41 in rising order; the output step is one more command
// and register 33, which makes 2 commands and 43 writes. Changing the selector alone later leaves
// just the output step, with 0xA8 less bit 7 = 0x28 as its command value.
TEST_F(MseTest, SetUpWritesCommandAllRegistersThenTheOutput) {
  Init(VideoOut(LUMO_STD_NTSC, 0));
  params_ = VideoOut(LUMO_STD_NTSC, 0);
  // Init ran before the mark: run a standard change to see one whole set-up.
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL, 1), 1), 0u);
  EXPECT_EQ(f_.MseCommands(), (std::vector<Write>{{0xC0, 0xA8}, {0xC0, 0xA8}}));
  const auto writes = f_.MseWrites();
  ASSERT_EQ(writes.size(), 43u);
  for (int reg = 0; reg < 42; ++reg) EXPECT_EQ(writes[reg].first, reg);
  EXPECT_EQ(writes[42], (Write{33, 0}));
  // Output selector 0: bit 7 of the command's value cleared, register 33 = 3.
  f_.Mark();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL, 0), 1), 0u);
  EXPECT_EQ(f_.MseCommands(), (std::vector<Write>{{0xC0, 0x28}}));
  EXPECT_EQ(f_.MseWrites(), (std::vector<Write>{{33, 3}}));
}

// A reload writes all 42 registers, the output register among them: it keeps the selector's
// value, whatever the new table holds there (SECAM's has 7).
TEST_F(MseTest, SelectorSurvivesAReload) {
  struct Case {
    DWORD Select;
    DWORD From;
    DWORD To;
    DWORD ToFlags;
    uint8_t Output;
  };
  // The selector is the same before and after in each row, so the separate output step is not run
  // and the reload itself has to carry the right value. The last row changes nothing but the
  // 720-pixel flag, which is enough to need another table.
  const Case cases[] = {{0, LUMO_STD_NTSC, LUMO_STD_PAL, 0, 3},
                        {1, LUMO_STD_NTSC, LUMO_STD_SECAM, 0, 0},
                        {0, LUMO_STD_PAL, LUMO_STD_SECAM, LUMO_VOUT_FLAG_720, 3},
                        {0, LUMO_STD_PAL, LUMO_STD_PAL, LUMO_VOUT_FLAG_720, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "select " << c.Select << " to " << c.To << " flags " << c.ToFlags);
    Init(VideoOut(c.From, c.Select));
    ASSERT_EQ(Set(VideoOut(c.To, c.Select, c.ToFlags), 1), 0u);
    // This has to be an ASSERT: the next check indexes the list by register number, which works
    // because a reload writes its registers in rising order from 0.
    ASSERT_EQ(f_.MseWrites().size(), 42u) << "one reload, the selector unchanged";
    EXPECT_EQ(f_.MseWrites()[MSE3000_REG_OUTPUT], (Write{MSE3000_REG_OUTPUT, c.Output}));
    EXPECT_EQ(f_.Mse().Get(MSE3000_REG_OUTPUT), c.Output);
  }
}

// A request with play 0 must not be stored either. If it were, the PAL request that follows would
// look like a change from NTSC and cause a reload, although the chip still holds PAL.
TEST_F(MseTest, PlayZeroAfterTheSetUpChangesNothing) {
  Init();
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC, 1, LUMO_VOUT_FLAG_720), 0), 0u);
  EXPECT_TRUE(f_.MseWrites().empty());
  EXPECT_TRUE(f_.MseCommands().empty());
  ASSERT_EQ(Set(VideoOut(LUMO_STD_PAL), 1), 0u);
  EXPECT_TRUE(f_.MseWrites().empty()) << "the group as set up";
}

// One choice of table with the patches expected on top. A TuneRegister of -1 marks the rows whose
// table is loaded without a carrier or tuning patch.
struct MseRow {
  const char* Name;
  DWORD Standard;
  DWORD Flags;
  const UCHAR* Table;
  std::array<uint8_t, 3> Carrier;  // r0-r2 (and r3-r5); the table's own for SECAM
  int TuneRegister;                // -1: none
  uint8_t TuneValue;
};

// The 720-pixel flag picks the tables whose names end in 135. PAL-M and PAL-60 use the NTSC tables
// with a carrier of their own, and PAL-N uses the PAL ones. The patched tuning register goes with
// the table: 13 for NTSC, 24 for PAL.
const MseRow kMseRows[] = {
    {"Ntsc", 0, 0, NTSC122727, {0x4A, 0xAA, 0xC2}, 13, 0xD4},
    {"NtscAlt", 6, 0, NTSC122727, {0x4A, 0xAA, 0xC2}, 13, 0xD4},
    {"PalM", 3, 0, NTSC122727, {0x4A, 0x95, 0xA8}, 13, 0xE0},
    {"Pal60", 8, 0, NTSC122727, {0x4A, 0x95, 0xA8}, 13, 0xE0},
    {"Ntsc443", 5, 0, NTSC122727, {0x5C, 0x7B, 0x72}, 13, 0xD4},
    {"Pal", 1, 0, PAL1475, {0x4C, 0xF3, 0x23}, 24, 0x59},
    {"Secam", 2, 0, SECAM1475, {0x4C, 0x79, 0x7D}, -1, 0},
    {"PalN", 4, 0, PAL1475, {0x3E, 0x2B, 0x80}, 24, 0x5A},
    {"Ntsc720", 0, LUMO_VOUT_FLAG_720, NTSC135, {0x43, 0xE1, 0x04}, 13, 0xD7},
    {"NtscAlt720", 6, LUMO_VOUT_FLAG_720, NTSC135, {0x43, 0xE1, 0x04}, 13, 0xD7},
    {"Pal720", 1, LUMO_VOUT_FLAG_720, PAL135, {0x54, 0x13, 0x22}, 24, 0x59},
    {"Secam720", 2, LUMO_VOUT_FLAG_720, SECAM135, {0x53, 0x8E, 0x38}, -1, 0},
    {"PalM720", 3, LUMO_VOUT_FLAG_720, NTSC135, {0x43, 0xCD, 0xDF}, 13, 0xE0},
    {"Pal60720", 8, LUMO_VOUT_FLAG_720, NTSC135, {0x43, 0xCD, 0xDF}, 13, 0xE0},
    {"PalN720", 4, LUMO_VOUT_FLAG_720, PAL135, {0x43, 0xED, 0x28}, 24, 0x5A},
    {"Ntsc443720", 5, LUMO_VOUT_FLAG_720, NTSC135, {0x54, 0x13, 0x15}, 13, 0xD7},
};

void PrintTo(const MseRow& r, std::ostream* os) { *os << r.Name; }

// WithParamInterface adds the parameter without a second Test base; TestWithParam would bring one
// in next to the one from MseTest.
class MseTableTest : public MseTest, public ::testing::WithParamInterface<MseRow> {};

// The expected image starts as the plain table and is overridden in steps: the carrier in
// registers 0 to 2 and again in 3 to 5, the tuning register, and last the output register. For
// Ntsc720 registers 0 and 3 are both 0x43, register 13 is 0xD7 and register 33 is 0.
TEST_P(MseTableTest, ChosenTableWithItsPatch) {
  const MseRow& row = GetParam();
  Init(VideoOut(row.Standard, 1, row.Flags));
  const auto image = f_.Mse().Image();
  const bool secam = row.TuneRegister < 0;
  for (size_t reg = 0; reg < image.size(); ++reg) {
    int want = row.Table[reg];
    if (!secam && reg < 6) want = row.Carrier[reg % 3];
    if (static_cast<int>(reg) == row.TuneRegister) want = row.TuneValue;
    if (reg == MSE3000_REG_OUTPUT) want = 0;  // non-zero selector
    EXPECT_EQ(image[reg], want) << "register " << reg;
  }
  if (secam) {
    // Comparing SECAM with its own table would pass whatever the table held, so its first three
    // bytes are also held against the literals of the row.
    for (size_t reg = 0; reg < 3; ++reg) EXPECT_EQ(image[reg], row.Carrier[reg]) << "unpatched table";
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, MseTableTest, ::testing::ValuesIn(kMseRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The figures are written out instead of read from PAL135, so a change in the table itself shows
// up too. Register 13 keeps the table's 0xE1 because the PAL tables are tuned in register 24.
TEST_F(MseTest, PalNIn720PixelModeLoadsPal135Patched) {
  Init(VideoOut(LUMO_STD_PAL_N, 1, LUMO_VOUT_FLAG_720));
  const auto image = f_.Mse().Image();
  EXPECT_EQ((std::vector<uint8_t>(image.begin(), image.begin() + 6)),
            (std::vector<uint8_t>{0x43, 0xED, 0x28, 0x43, 0xED, 0x28}));
  EXPECT_EQ(image[24], 0x5A);
  EXPECT_EQ(image[13], 0xE1) << "PAL135's own";
  EXPECT_EQ(image[41], 0x6E) << "PAL135's own";
}

TEST_F(MseTest, RefusedStandardWritesNothingAndTheNextRequestApplies) {
  Init();
  const EncoderVideoOut before = f_.Ext()->VideoOutCurrent;
  for (DWORD refused : {LUMO_STD_NTSC_443_ALT, DWORD{9}}) {
    EXPECT_EQ(Set(VideoOut(refused), 1), MSE3000_REFUSED) << refused;
    EXPECT_EQ(Set(VideoOut(refused, 0, LUMO_VOUT_FLAG_720), 1), MSE3000_REFUSED) << refused;
  }
  // No mark was taken inside the loop, so these two checks cover the four refused requests
  // together.
  EXPECT_TRUE(f_.MseWrites().empty());
  EXPECT_TRUE(f_.MseCommands().empty());
  EXPECT_EQ(std::memcmp(&f_.Ext()->VideoOutCurrent, &before, sizeof before), 0);
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC), 1), 0u);
  EXPECT_EQ(f_.Mse().Get(0), 0x4A);
}

TEST_F(MseTest, RefusedStartUpLeavesTheChipToBeSetUpInFull) {
  // The helper asserts a result of 0: this driver starts up successfully even with a standard it
  // refuses, unlike ADV7176_EncoderInit, which fails then.
  Init(VideoOut(LUMO_STD_NTSC_443_ALT));
  EXPECT_TRUE(f_.MseWrites().empty());
  // The zeroed copy reads as NTSC with selector 0: it must not pass for an applied set-up.
  ASSERT_EQ(Set(VideoOut(LUMO_STD_NTSC), 1), 0u);
  EXPECT_EQ(f_.MseWrites().size(), 43u);
  EXPECT_EQ(f_.Mse().Get(MSE3000_REG_OUTPUT), 3);
}

}  // namespace
