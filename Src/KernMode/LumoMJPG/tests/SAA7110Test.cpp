// The SAA7110 driver against the chip model: register image and write order.
#include "SAA7110.h"

#include <gtest/gtest.h>

#include <utility>

#include "Board/Saa7110.h"
#include "DecoderTestSupport.h"

namespace {

using DecoderTest::VideoIn;
using SimBoard::BoardPreset;
using SimBoard::Saa7110;

// Single-register writes as (register, value); a stream shows as (first register, -count).
using Write = std::pair<int, int>;

// Every test starts from its own board and chip model. Init sets the chip up and marks the log, so
// Writes lists only what came after the mark; Apply then hands the driver a changed block.
class SAA7110Test : public ::testing::Test {
 protected:
  SAA7110Test() : f_(BoardPreset::Tarn) {}
  Saa7110& Chip() { return f_.Decoder<Saa7110>(); }
  // A failed ASSERT returns from this helper alone, before the mark is set, and the calling test
  // goes on.
  void Init(LumoModeParams p) {
    params_ = p;
    ASSERT_EQ(SAA7110_DecoderInit(f_.Ext(), &params_), 0u);
    f_.Mark(Chip());
  }
  std::vector<Write> Writes() {
    std::vector<Write> out;
    for (const auto& t : f_.Since(Chip())) {
      const auto& bytes = t.Segments.at(0).Bytes;
      // Two bytes are a sub-address and its value. Longer transfers keep the first register and a
      // negated count, so 54 bytes from sub-address 0 become (0, -53) and cannot be mistaken for a
      // register value.
      if (bytes.size() == 2) out.emplace_back(bytes[0], bytes[1]);
      else out.emplace_back(bytes.at(0), -static_cast<int>(bytes.size() - 1));
    }
    return out;
  }
  // Apply sets no new mark: the writes of successive calls add up in Writes until the test marks
  // the chip again.
  ULONG Apply(const LumoModeParams& p) {
    params_ = p;
    return SAA7110_DecoderSetColor(f_.Ext(), &params_, 0);
  }

  DecoderTest::BoardFixture f_;
  LumoModeParams params_{};
};

TEST_F(SAA7110Test, InitProbesThenWritesModeStreamAndInput) {
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  ASSERT_EQ(SAA7110_DecoderInit(f_.Ext(), &p), 0u);
  const auto log = Chip().Transactions();
  // Eleven transactions: the probe, register 0x0D, the stream and the eight input writes.
  ASSERT_EQ(log.size(), 11u);
  EXPECT_EQ(log[0].Segments[0].Bytes, (std::vector<uint8_t>{0})) << "probe: address and one byte";
  EXPECT_EQ(log[1].Segments[0].Bytes, (std::vector<uint8_t>{0x0D, 0x86}));
  ASSERT_EQ(log[2].Segments[0].Bytes.size(), 54u) << "all 53 registers from sub-address 0";
  EXPECT_EQ(log[2].Segments[0].Bytes[0], 0);
  // Register 0x21 is written twice, first 0x17 and last 0x16, so the order counts: the image below
  // must hold the final 0x16.
  const std::vector<std::pair<int, int>> input = {{0x27, 0x4F}, {0x06, 0x00}, {0x20, 0xD9}, {0x21, 0x17},
                                                  {0x22, 0x40}, {0x2C, 0x03}, {0x30, 0x44}, {0x21, 0x16}};
  for (size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(log[3 + i].Segments[0].Bytes, (std::vector<uint8_t>{static_cast<uint8_t>(input[i].first),
                                                                   static_cast<uint8_t>(input[i].second)}))
        << i;
  }

  // The image: the start table with the PAL registers, the colour values and the input.
  auto expected = std::vector<uint8_t>(DecodTab, DecodTab + SAA7110_REGISTER_COUNT);
  expected[0x07] = 0x00;  // hue fixed for 625 lines
  // Integer division drops the remainder: 134 / 2 = 67 here and 131 / 2 = 65 for 0x13, while 0x19
  // takes 131 whole.
  expected[0x12] = 134 / 2;
  expected[0x13] = 131 / 2;
  expected[0x19] = 131;
  expected[0x06] = 0x00;  // sharpness 128: s = 12
  expected[0x0D] = 0x86;
  expected[0x0F] = 0x10;
  expected[0x11] = 0x59;
  expected[0x28] = 0xFE;
  expected[0x2E] = 0x02;
  expected[0x2F] = 0x0B;
  expected[0x20] = 0xD9;
  expected[0x21] = 0x16;
  expected[0x22] = 0x40;
  expected[0x2C] = 0x03;
  expected[0x30] = 0x44;
  const auto image = Chip().Image();
  for (size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(image[r], expected[r]) << "register " << r;
  EXPECT_EQ(f_.Ext()->DecoderWork.Saa.Force, 0u);
}

TEST_F(SAA7110Test, ProbeWithoutAcknowledgementIsSeven) {
  Chip().SetPresent(false);
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  EXPECT_EQ(SAA7110_DecoderInit(f_.Ext(), &p), SAA7110_ERROR_PROBE);
  // The failed probe ends the set-up before a register is touched.
  EXPECT_EQ(Chip().Writes().Size(), 0u);
}

TEST_F(SAA7110Test, HueFollowsTheRequestOnlyFor525LineColour) {
  struct Case {
    DWORD Standard;
    DWORD Hue;
    uint8_t Reg07;
  };
  // Where hue is followed, the register is hue - 128 as a byte: 200 gives 72, 255 gives 127, and 0
  // gives -128, stored as 128. The other rows still expect one write of 0x00, so a changed request
  // is written even if the register keeps its value.
  const Case cases[] = {
      {LUMO_STD_PAL, 200, 0x00},     {LUMO_STD_PAL, 0, 0x00},         {LUMO_STD_SECAM, 255, 0x00},
      {LUMO_STD_NTSC_ALT, 200, 0x00},  // standard 6 takes the 625-line colour constants
      {LUMO_STD_NTSC, 200, 72},      {LUMO_STD_NTSC, 0, 128},         {LUMO_STD_PAL_60, 255, 127},
  };
  for (const Case& c : cases) {
    // Set up again for each row, which restores the default hue and moves the mark past the
    // previous row's writes.
    Init(VideoIn(c.Standard));
    LumoModeParams p = VideoIn(c.Standard);
    p.Hue = c.Hue;
    EXPECT_EQ(Apply(p), 0u);
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x07, c.Reg07}})) << c.Standard << "/" << c.Hue;
  }
}

TEST_F(SAA7110Test, ColourRegistersWrittenSinglyInOrder) {
  Init(VideoIn(LUMO_STD_NTSC));
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  p.Saturation = 255;
  p.Contrast = 0;
  p.Brightness = 64;
  p.Sharpness = 30;
  EXPECT_EQ(Apply(p), 0u);
  // The order is 0x12, 0x13, 0x19, 0x06, not ascending. Saturation 255 is halved to 127,
  // brightness 64 gives 64 * 130 / 128 = 65, and sharpness 30 is the first value that yields 0x08.
  EXPECT_EQ(Writes(), (std::vector<Write>{{0x12, 127}, {0x13, 0}, {0x19, 64 * 130 / 128}, {0x06, 0x08}}));
}

TEST_F(SAA7110Test, StandardChangeIsOneStreamWithNoSingleColourWrites) {
  Init(VideoIn(LUMO_STD_PAL));
  LumoModeParams p = VideoIn(LUMO_STD_NTSC);
  // Hue changes together with the standard, so a separate write of 0x07 would show up beside the
  // stream; the new hue has to travel inside it.
  p.Hue = 200;
  EXPECT_EQ(Apply(p), 0u);
  EXPECT_EQ(Writes(), (std::vector<Write>{{0x00, -53}}));
  const auto image = Chip().Image();
  EXPECT_EQ(image[0x0F], 0x50);
  EXPECT_EQ(image[0x11], 0x2C);
  EXPECT_EQ(image[0x28], 0xF0);
  EXPECT_EQ(image[0x2E], 0x00);
  EXPECT_EQ(image[0x2F], 0x09);
  EXPECT_EQ(image[0x07], 72);
  // The unchanged saturation follows the new standard's constant.
  EXPECT_EQ(image[0x12], 123 / 2);

  // SECAM sets register 0x0D bit 0; leaving it clears the bit again.
  Apply(VideoIn(LUMO_STD_SECAM));
  // These calls build on each other without a new Init, so the bit is really set by one standard
  // and cleared by the next.
  EXPECT_EQ(Chip().Get(0x0D) & 1, 1);
  EXPECT_EQ(Chip().Get(0x0F), 0x30);
  Apply(VideoIn(LUMO_STD_PAL_N));
  EXPECT_EQ(Chip().Get(0x0D) & 1, 0);
  EXPECT_EQ(Chip().Get(0x0F), 0x10);
}

TEST_F(SAA7110Test, Standard6TakesThe525LineRegisters) {
  // Starting from a 625-line standard makes the later switch to 525 lines visible.
  Init(VideoIn(LUMO_STD_SECAM));
  EXPECT_EQ(Chip().Lines(), SimBoard::LineSystem::Lines625);
  Apply(VideoIn(LUMO_STD_NTSC_ALT));
  EXPECT_EQ(Chip().Get(0x0F), 0x50);
  EXPECT_EQ(Chip().Get(0x11), 0x2C);
  EXPECT_EQ(Chip().Lines(), SimBoard::LineSystem::Lines525);
  EXPECT_EQ(Chip().Get(0x12), 134 / 2) << "but the 625-line colour constants";
}

TEST_F(SAA7110Test, AutomaticStandardCodesAlwaysReloadTheSet) {
  Init(VideoIn(9));
  Apply(VideoIn(9));
  // The applied block equals the one given to Init, yet the full register set goes out again.
  EXPECT_EQ(Writes(), (std::vector<Write>{{0x00, -53}}));
}

TEST_F(SAA7110Test, AgcChangeAloneRerunsTheWholeInputSelection) {
  Init(VideoIn(LUMO_STD_PAL));
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  p.VideoInFlags = 0;  // AGC off
  EXPECT_EQ(Apply(p), 0u);
  // Against the set-up values only bit 7 of 0x27 (0x4F to 0xCF) and bit 6 of 0x22 (0x40 to 0x00)
  // differ, but all eight writes are repeated in their order.
  EXPECT_EQ(Writes(), (std::vector<Write>{{0x27, 0xCF}, {0x06, 0x00}, {0x20, 0xD9}, {0x21, 0x17}, {0x22, 0x00},
                                          {0x2C, 0x03}, {0x30, 0x44}, {0x21, 0x16}}));
}

TEST_F(SAA7110Test, InputSelectionRows) {
  Init(VideoIn(LUMO_STD_PAL));
  LumoModeParams p = VideoIn(LUMO_STD_PAL, 2);
  Apply(p);
  auto w = Writes();
  ASSERT_EQ(w.size(), 9u);
  EXPECT_EQ(w[0], Write(0x06, 0x00)) << "sharpness for the new input comes first";
  EXPECT_EQ(std::vector<Write>(w.begin() + 1, w.end()),
            (std::vector<Write>{{0x27, 0x4F}, {0x06, 0x00}, {0x20, 0x78}, {0x21, 0x07}, {0x22, 0xD2}, {0x2C, 0x83},
                                {0x30, 0x60}, {0x21, 0x03}}));
  // A new mark, so that the second input change is counted from zero.
  f_.Mark(Chip());
  p = VideoIn(LUMO_STD_PAL, 1);
  p.VideoInFlags = 0;
  Apply(p);
  w = Writes();
  ASSERT_EQ(w.size(), 9u);
  EXPECT_EQ(std::vector<Write>(w.begin() + 1, w.end()),
            (std::vector<Write>{{0x27, 0xCF}, {0x06, 0x80}, {0x20, 0x9A}, {0x21, 0x17}, {0x22, 0x31}, {0x2C, 0x13},
                                {0x30, 0x60}, {0x21, 0x14}}));
}

TEST_F(SAA7110Test, SharpnessTable) {
  struct Case {
    DWORD Sharpness;
    uint8_t Composite;
    uint8_t SVideo;  // with bit 7 from the input selection
  };
  // Pairs such as 29/30, 69/70 and 139/140 lie on both sides of a step. With input 1 bit 7 is
  // added and bits 4 and 5 are dropped: 165 gives 0x31 for input 0 but 0x81 for input 1.
  const Case cases[] = {{0, 0x0C, 0x8C},   {29, 0x0C, 0x8C},  {30, 0x08, 0x88},  {69, 0x08, 0x88},
                        {70, 0x04, 0x84},  {110, 0x00, 0x80}, {139, 0x00, 0x80}, {140, 0x01, 0x81},
                        {165, 0x31, 0x81}, {180, 0x02, 0x82}, {210, 0x32, 0x82}, {240, 0x33, 0x83},
                        {255, 0x33, 0x83}};
  for (const Case& c : cases) {
    LumoModeParams p = VideoIn(LUMO_STD_PAL, 0);
    p.Sharpness = c.Sharpness;
    Init(p);
    EXPECT_EQ(Chip().Get(0x06), c.Composite) << c.Sharpness;
    // The second column is reached by switching the input on a running set-up, with the sharpness
    // unchanged.
    p.VideoInput = 1;
    Apply(p);
    EXPECT_EQ(Chip().Get(0x06), c.SVideo) << c.Sharpness;
  }
}

TEST_F(SAA7110Test, Mode0DBit7FollowsFlagBit4) {
  Init(VideoIn(LUMO_STD_PAL));
  LumoModeParams p = VideoIn(LUMO_STD_PAL);
  p.VideoInFlags |= LUMO_VIN_FLAG_SAA_0D_BIT7;
  Apply(p);
  // Setting the flag clears the bit: 0x86 becomes 0x06.
  EXPECT_EQ(Writes(), (std::vector<Write>{{0x0D, 0x06}}));
}

TEST_F(SAA7110Test, EnableFreeRunningAndStandardCalls) {
  Init(VideoIn(LUMO_STD_PAL));
  SAA7110_DecoderEnable(f_.Ext(), 1);
  SAA7110_DecoderEnable(f_.Ext(), 0);
  SAA7110_FreeRunningMode(f_.Ext(), 0);  // unchanged: nothing
  SAA7110_FreeRunningMode(f_.Ext(), 1);
  SAA7110_FreeRunningMode(f_.Ext(), 1);
  SAA7110_DecoderSetTVStandard(f_.Ext(), LUMO_STD_PAL);  // unchanged: nothing
  SAA7110_DecoderSetTVStandard(f_.Ext(), LUMO_STD_NTSC);
  // DecodTab 0x0E = 0x01: bits 0, 3, 4 replaced, bit 7 for free running.
  EXPECT_EQ(Writes(), (std::vector<Write>{{0x0E, 0x18}, {0x0E, 0x01}, {0x0E, 0x81}, {0x00, -53}}));
  EXPECT_EQ(Chip().Get(0x0F), 0x50);
  EXPECT_EQ(f_.Ext()->VideoInCurrent.Standard, LUMO_STD_NTSC);
}

}  // namespace
