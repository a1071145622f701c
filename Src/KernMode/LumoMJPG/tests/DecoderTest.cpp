// The decoder front: probe order, board flags and dispatch to the chip found.
#include "Decoder.h"

#include <gtest/gtest.h>

#include "Board/Saa7110.h"
#include "Board/Vpx3220.h"
#include "Board/Vpx3225.h"
#include "DecoderTestSupport.h"

namespace {

using DecoderTest::BoardFixture;
using DecoderTest::VideoIn;
using SimBoard::BoardPreset;

// The address bytes of every I2C transaction that was not acknowledged, in order.
std::vector<uint8_t> Unanswered(SimBoard::LumoBoard& board) {
  std::vector<uint8_t> out;
  // A transfer is judged by its first segment alone. The checked at(0) throws on one without
  // segments, so the plain index after it is in range.
  for (const auto& t : board.I2c().Transactions())
    if (!t.Segments.at(0).AddressAcked) out.push_back(t.Segments[0].Address);
  return out;
}

// One board and the traces the probe must leave. Name also becomes the suffix of the test's name,
// so it has to be unique and alphanumeric.
struct ProbeCase {
  const char* Name;
  BoardPreset Preset;
  bool RemoveDecoder;
  ULONG Result;
  ULONG Kind;  // board flags bits 10-11 afterwards
  // Compared only for VPX rows; in the others it merely picks the stale value the test starts
  // from.
  ULONG IsVpx3225;
  std::vector<uint8_t> Missed;  // addresses probed without an answer
};

class DecoderProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DecoderProbeTest, ProbeOrderAndFlags) {
  const ProbeCase& c = GetParam();
  BoardFixture f(c.Preset);
  if (c.RemoveDecoder) f.Board().Decoder()->SetPresent(false);
  // Stale decoder bits and a stale VPX3225 flag must not survive the probe.
  f.Ext()->BoardFlags |= DECODER_KIND_MASK;
  // Starts at the opposite of the expected value, so the check below passes only if the probe
  // wrote the flag: the Vpx3225 rows start at 0 and must end at 1.
  f.Ext()->IsVpx3225 = c.IsVpx3225 ? 0 : 1;
  // Board type bits are masked out here and in the check after the probe, so a change in them does
  // not fail the test.
  const ULONG other = f.Ext()->BoardFlags & ~DECODER_KIND_MASK & ~LUMO_BOARD_TYPE_MASK;
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  EXPECT_EQ(DecoderInit(f.Ext(), &p), c.Result);
  EXPECT_EQ(f.Ext()->BoardFlags & DECODER_KIND_MASK, c.Kind);
  EXPECT_EQ(f.Ext()->BoardFlags & ~DECODER_KIND_MASK & ~LUMO_BOARD_TYPE_MASK, other) << "other flags kept";
  if (c.Kind == LUMO_DECODER_VPX) {
    EXPECT_EQ(f.Ext()->IsVpx3225, c.IsVpx3225);
  }
  // Compares order and number too. An address that answered is absent: for {0x9C, 0x8E} the probe
  // went on and was acknowledged at 0x86.
  EXPECT_EQ(Unanswered(f.Board()), c.Missed);
}

// The rows go one address deeper at a time: the SAA7110 answers at once, the VPX3220 after one
// miss, the VPX3225 after two, and with the decoder removed all three miss and the result is 7.
INSTANTIATE_TEST_SUITE_P(
    Boards, DecoderProbeTest,
    ::testing::Values(ProbeCase{"Saa7110", BoardPreset::Tarn, false, 0, LUMO_DECODER_SAA7110, 0, {}},
                      ProbeCase{"Vpx3220", BoardPreset::TarnPlus, false, 0, LUMO_DECODER_VPX, 0, {0x9C}},
                      ProbeCase{"Vpx3225", BoardPreset::VelaPlus, false, 0, LUMO_DECODER_VPX, 1, {0x9C, 0x8E}},
                      ProbeCase{"Vpx3225Rimble", BoardPreset::TarnPlusRimble, false, 0, LUMO_DECODER_VPX, 1,
                                {0x9C, 0x8E}},
                      ProbeCase{"None", BoardPreset::TarnPlus, true, 7, 0, 0, {0x9C, 0x8E, 0x86}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The chip acknowledges its address but carries a foreign part number. The outcome must equal that
// of an empty board: result 7 and no decoder bits.
TEST(DecoderFrontTest, RefusedVpx3220PartFallsThroughToTheVpx3225Probe) {
  BoardFixture f(BoardPreset::TarnPlus);
  f.Board().DecoderAs<SimBoard::Vpx3220>()->SetPartNumber(SimBoard::Vpx3220::kPartForeign);
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  EXPECT_EQ(DecoderInit(f.Ext(), &p), 7u);
  EXPECT_EQ(f.Ext()->BoardFlags & DECODER_KIND_MASK, 0u);
  EXPECT_EQ(Unanswered(f.Board()).back(), 0x86);
}

TEST(DecoderFrontTest, Saa7110BoardDispatchAndRefusals) {
  BoardFixture f(BoardPreset::Tarn);
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  ASSERT_EQ(DecoderInit(f.Ext(), &p), 0u);
  auto& chip = *f.Board().DecoderAs<SimBoard::Saa7110>();
  DecoderEnable(f.Ext(), 1);
  // Of bits 0, 3 and 4, the upper two must be set and bit 0 clear; the other bits are not looked
  // at.
  EXPECT_EQ(chip.Get(0x0E) & 0x19, 0x18);
  p.Hue = 7;
  EXPECT_EQ(DecoderSetColor(f.Ext(), &p, 0), 1u);
  LumoScalerParams s{};
  // The refusals differ by call: the scaler answers STATUS_UNSUCCESSFUL, the register calls below
  // STATUS_INVALID_PARAMETER.
  EXPECT_EQ(DecoderSetScaler(f.Ext(), &s), STATUS_UNSUCCESSFUL);
  USHORT value = 0;
  EXPECT_EQ(ReadVpxRegister(f.Ext(), 0x50, &value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WriteVpxRegister(f.Ext(), 0x50, 1), STATUS_INVALID_PARAMETER);
  const size_t before = chip.Writes().Size();
  DecoderDeinit(f.Ext());
  EXPECT_EQ(chip.Writes().Size(), before) << "nothing to do on this chip";
}

TEST(DecoderFrontTest, Vpx3220BoardDispatch) {
  BoardFixture f(BoardPreset::TarnPlus);
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  ASSERT_EQ(DecoderInit(f.Ext(), &p), 0u);
  auto& chip = *f.Board().DecoderAs<SimBoard::Vpx3220>();
  DecoderEnable(f.Ext(), 1);
  EXPECT_EQ(chip.GetI2c(0xF2), 0x5B);
  USHORT value = 0;
  EXPECT_EQ(ReadVpxRegister(f.Ext(), 0x50, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, SimBoard::Vpx3220::kVersion400);
  EXPECT_EQ(WriteVpxRegister(f.Ext(), 0x1C, 0x234), STATUS_SUCCESS);
  // Read from the model itself, so the check does not lean on ReadVpxRegister.
  EXPECT_EQ(chip.GetFp(0x1C), 0x234);
  LumoScalerParams s{};
  s.Scaler = 0x180;
  EXPECT_EQ(DecoderSetScaler(f.Ext(), &s), STATUS_SUCCESS);
  EXPECT_EQ(chip.GetFp(0x8C), 0x180);
  // A refused standard is reported as not applied; the detected standard comes back for 9.
  EXPECT_EQ(DecoderSetColor(f.Ext(), &(p = VideoIn(12)), 0), 0u);
  chip.SetDetectedStandard(2);
  // The block is rebuilt inside the argument, so the standard read back next can only come from
  // this call.
  EXPECT_EQ(DecoderSetColor(f.Ext(), &(p = VideoIn(9)), 0), 1u);
  EXPECT_EQ(p.VideoInStandard, LUMO_STD_SECAM);
  chip.SetBusyStuck(true);
  // A chip that stays busy gives the same status as a board without a VPX.
  EXPECT_EQ(ReadVpxRegister(f.Ext(), 0x50, &value), STATUS_INVALID_PARAMETER);
  chip.SetBusyStuck(false);
  DecoderDeinit(f.Ext());
  EXPECT_EQ(chip.GetI2c(0x33) & 0xC0, 0xC0);
}

TEST(DecoderFrontTest, Vpx3225BoardDispatch) {
  BoardFixture f(BoardPreset::VelaPlus);
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  ASSERT_EQ(DecoderInit(f.Ext(), &p), 0u);
  auto& chip = *f.Board().DecoderAs<SimBoard::Vpx3225>();
  USHORT value = 0;
  EXPECT_EQ(ReadVpxRegister(f.Ext(), 0xF0, &value), STATUS_SUCCESS);
  EXPECT_EQ(value, SimBoard::Vpx3225::kVersionDefault);
  EXPECT_EQ(DecoderSetColor(f.Ext(), &(p = VideoIn(9)), 0), 0u) << "no automatic standard on this chip";
  DecoderEnable(f.Ext(), 1);
  EXPECT_EQ(chip.GetI2c(0xF2), 0x5B);
  DecoderDeinit(f.Ext());
  // Enable left 0x5B; deinit must clear bits 0 and 1, which gives 0x58.
  EXPECT_EQ(chip.GetI2c(0xF2), 0x58);
}

}  // namespace
