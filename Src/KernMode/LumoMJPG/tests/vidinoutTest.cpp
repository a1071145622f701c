// Video routing against the board models: the switch probe, the crosspoint codes of both VPX
// board kinds, what a repeated or unknown mode leaves alone, and the SAA7110 board's routing
// through decoder and encoder.
#include "vidinout.h"

#include <gtest/gtest.h>

#include "ADV7176RS.h"
#include "Board/Saa7110.h"
#include "EncoderTestSupport.h"
#include "SAA7110.h"
#include "Vexil.h"
#include "adv7176.h"
#include "mse3000.h"

namespace {

using Codes = std::vector<uint8_t>;
using EncoderTest::EncoderBoard;
using EncoderTest::VideoOut;
using EncoderTest::Write;
using SimBoard::BoardPreset;
using SimBoard::Tea6415;

// Starts from the ordinary video-out request and changes only the input. Inputs 0 to 2 have
// crosspoint sets on the VPX boards.
LumoModeParams Live(DWORD input, DWORD standard = LUMO_STD_PAL) {
  LumoModeParams p = VideoOut(standard, 1);
  p.VideoInput = input;
  return p;
}

// --- VideoInOutInit on VPX boards -------------------------------------------------------------

TEST(VideoInOutInitTest, FindsTheSwitchAtItsFirstAddressAndRoutesTheInput) {
  EncoderBoard f(BoardPreset::TarnPlus);
  LumoModeParams p = Live(0);
  // Init looks for the switch, records the address that answered, and then routes. The probe
  // itself sends one byte, which is why the switch logs 0x00 ahead of the four routing codes.
  ASSERT_EQ(VideoInOutInit(f.Ext(), &p, VIDINOUT_MODE_LIVE), 0u);
  EXPECT_EQ(f.Ext()->SwitchAddress, TEA6415_ADDRESS);
  EXPECT_EQ(f.Codes(), (Codes{0x00, 0x0C, 0x04, 0x1C, 0x14})) << "probe byte, then composite";
  EXPECT_EQ(f.Ext()->RoutingMode, VIDINOUT_MODE_LIVE);
}

TEST(VideoInOutInitTest, SwitchOnlyAt86GivesLiveSVideoItsOwnLastPair) {
  EncoderBoard f(BoardPreset::TarnPlusMse);
  // Silencing the regular switch and adding a second model at the other address makes the first
  // probe fail and the second succeed.
  f.Switch().SetPresent(false);
  Tea6415 alt(Tea6415::kAddressAlt);
  f.Board().I2c().AddSlave(&alt);
  LumoModeParams p = Live(1);
  ASSERT_EQ(VideoInOutInit(f.Ext(), &p, VIDINOUT_MODE_LIVE), 0u);
  EXPECT_EQ(f.Ext()->SwitchAddress, TEA6415_ADDRESS_ALT);
  // After the probe byte come six codes. At the first address the same S-Video route ends in 0x22,
  // 0x2A instead of 0x25, 0x2F.
  EXPECT_EQ(alt.Codes(), (Codes{0x00, 0x0E, 0x06, 0x1D, 0x17, 0x25, 0x2F}));
  EXPECT_TRUE(f.Codes().empty());
  // The bus holds a pointer to this local model, which is destroyed before the board, so it has to
  // be taken off first.
  f.Board().I2c().RemoveSlave(&alt);
}

TEST(VideoInOutInitTest, MissingSwitchFailsWith14) {
  EncoderBoard f(BoardPreset::TarnPlus);
  f.Switch().SetPresent(false);
  LumoModeParams p = Live(0);
  EXPECT_EQ(VideoInOutInit(f.Ext(), &p, VIDINOUT_MODE_LIVE), VIDINOUT_ERROR_NO_SWITCH);
  // The mode stays unset after a failed probe, so the board does not claim a route that was never
  // made.
  EXPECT_EQ(f.Ext()->RoutingMode, VIDINOUT_MODE_UNSET);
}

TEST(VideoInOutInitTest, Vpx3225AtTheAlternativeAddressIsNotTakenForTheSwitch) {
  EncoderBoard f(BoardPreset::VelaPlus);  // the VPX3225 answers at 0x86
  // An answer at 0x86 is ambiguous on this board, as the decoder responds there. The flag tells
  // the two apart and must be set before Init probes.
  f.Ext()->IsVpx3225 = 1;
  f.Switch().SetPresent(false);
  // Counted beforehand because setting up the board may already have produced decoder traffic;
  // only growth during Init matters.
  const size_t decoderBefore = f.Board().Decoder()->Transactions().size();
  LumoModeParams p = Live(0);
  EXPECT_EQ(VideoInOutInit(f.Ext(), &p, VIDINOUT_MODE_LIVE), VIDINOUT_ERROR_NO_SWITCH);
  EXPECT_EQ(f.Board().Decoder()->Transactions().size(), decoderBefore) << "no crosspoint bytes to the decoder";
}

// --- ADV7176 routing (VPX boards) -------------------------------------------------------------

class AdvRoutingTest : public ::testing::Test {
 protected:
  AdvRoutingTest() : f_(BoardPreset::TarnPlus) {
    // These tests call VideoInOutSelectMode directly, without the probe in Init that would
    // normally fill in the address.
    f_.Ext()->SwitchAddress = TEA6415_ADDRESS;
    params_ = VideoOut(LUMO_STD_PAL, 1);
    ADV_EncoderInit(f_.Ext(), &params_, ADV7176_ADDRESS);
  }
  // Marks the logs first, so that Codes and AdvWrites afterwards show this call alone. The request
  // is copied into params_, which outlives the call.
  ULONG Route(LumoModeParams p, ULONG mode) {
    f_.Mark();
    params_ = p;
    return VideoInOutSelectMode(f_.Ext(), &params_, mode);
  }
  EncoderBoard f_;
  LumoModeParams params_{};
};

TEST_F(AdvRoutingTest, LiveCrosspointsByInput) {
  // Indexed by input number. The order within a set matters too, since the comparison is against
  // the codes in the order they were sent.
  const Codes want[] = {{0x0C, 0x04, 0x1C, 0x14}, {0x1D, 0x17, 0x0E, 0x06}, {0x0B, 0x03, 0x1B, 0x13}};
  for (DWORD input = 0; input < 3; ++input) {
    ASSERT_EQ(Route(Live(input), VIDINOUT_MODE_LIVE), 0u);
    EXPECT_EQ(f_.Codes(), want[input]) << "input " << input;
    f_.Ext()->VideoInCurrent.Input = input;  // as the decoder set-up after the routing leaves it
  }
}

// Crosspoints are skipped only if both the routing mode and the decoder's current input match the
// request. Routing does not update that input on this board, so the test sets it by hand between
// the calls.
TEST_F(AdvRoutingTest, RepeatedLiveModeOnTheSameInputWritesNoCrosspoint) {
  ASSERT_EQ(Route(Live(1), VIDINOUT_MODE_LIVE), 0u);
  f_.Ext()->VideoInCurrent.Input = 1;
  ASSERT_EQ(Route(Live(1), VIDINOUT_MODE_LIVE), 0u);
  EXPECT_TRUE(f_.Codes().empty());
  // The same input after another mode is routed again.
  ASSERT_EQ(Route(Live(1), VIDINOUT_MODE_PLAY), 0u);
  ASSERT_EQ(Route(Live(1), VIDINOUT_MODE_LIVE), 0u);
  EXPECT_EQ(f_.Codes(), (Codes{0x1D, 0x17, 0x0E, 0x06}));
}

// Play and loop share one crosspoint set here, so moving between them writes just encoder register
// 1: 0x78 turns the output off for loop and 0 turns it back on for play.
TEST_F(AdvRoutingTest, PlayThenLoopSwitchesOnlyTheEncoder) {
  ASSERT_EQ(Route(Live(0), VIDINOUT_MODE_LIVE), 0u);
  ASSERT_EQ(Route(VideoOut(LUMO_STD_PAL, 1), VIDINOUT_MODE_PLAY), 0u);
  EXPECT_EQ(f_.Codes(), (Codes{0x18, 0x11, 0x0A, 0x02}));
  EXPECT_TRUE(f_.Adv().Encoding());
  ASSERT_EQ(Route(VideoOut(LUMO_STD_PAL, 1), VIDINOUT_MODE_LOOP), 0u);
  EXPECT_TRUE(f_.Codes().empty());
  EXPECT_EQ(f_.AdvWrites(), (std::vector<Write>{{1, 0x78}}));
  EXPECT_EQ(f_.Ext()->RoutingMode, VIDINOUT_MODE_LOOP);
  ASSERT_EQ(Route(VideoOut(LUMO_STD_PAL, 1), VIDINOUT_MODE_PLAY), 0u);
  EXPECT_TRUE(f_.Codes().empty());
  EXPECT_EQ(f_.AdvWrites(), (std::vector<Write>{{1, 0}}));
}

TEST_F(AdvRoutingTest, UnknownModeOrInputTouchesNothing) {
  // Starting from play gives the refused calls a known mode to preserve. Start-up is among the
  // refused modes here, although the SAA7110 board accepts it.
  ASSERT_EQ(Route(Live(0), VIDINOUT_MODE_PLAY), 0u);
  for (ULONG mode : {ULONG{0}, VIDINOUT_MODE_STARTUP, ULONG{7}, VIDINOUT_MODE_UNSET}) {
    EXPECT_EQ(Route(Live(0), mode), VIDINOUT_REFUSED) << mode;
    EXPECT_TRUE(f_.Codes().empty()) << mode;
    EXPECT_TRUE(f_.AdvWrites().empty()) << mode;
    EXPECT_EQ(f_.Ext()->RoutingMode, VIDINOUT_MODE_PLAY) << mode;
  }
  // Only three inputs have crosspoint sets.
  EXPECT_EQ(Route(Live(3), VIDINOUT_MODE_LIVE), VIDINOUT_REFUSED);
  EXPECT_TRUE(f_.Codes().empty());
  EXPECT_EQ(f_.Ext()->RoutingMode, VIDINOUT_MODE_PLAY);
}

// --- MSE3000 routing (VPX boards) -------------------------------------------------------------

struct MseRoute {
  const char* Name;
  // The bus address at which the switch answers, 0x06 or 0x86. The test puts a model there and
  // stores the address in the board extension.
  UCHAR Switch;
  ULONG Mode;
  DWORD Input;
  // Passed on as VideoOutSelect. In this table it is 0 only in the play rows without a selector,
  // which expect a different set of codes.
  DWORD Select;
  Codes Want;
};

// Of the rows listed for both addresses, only S-Video and play with the selector differ between
// them. Play, for instance, sends 0x22, 0x2A in the middle at 0x06 but 0x20, 0x29 at 0x86.
const MseRoute kMseRoutes[] = {
    {"Composite", 0x06, 1, 0, 1, {0x0C, 0x04, 0x1C, 0x14, 0x22, 0x2A}},
    {"CompositeAt86", 0x86, 1, 0, 1, {0x0C, 0x04, 0x1C, 0x14, 0x22, 0x2A}},
    {"SVideo", 0x06, 1, 1, 1, {0x0E, 0x06, 0x1D, 0x17, 0x22, 0x2A}},
    {"SVideoAt86", 0x86, 1, 1, 1, {0x0E, 0x06, 0x1D, 0x17, 0x25, 0x2F}},
    {"Third", 0x06, 1, 2, 1, {0x0B, 0x03, 0x1B, 0x13, 0x22, 0x2A}},
    {"Loop", 0x06, 3, 0, 1, {0x0A, 0x02, 0x1A, 0x12, 0x22, 0x2A}},
    {"LoopAt86", 0x86, 3, 0, 1, {0x0A, 0x02, 0x1A, 0x12, 0x22, 0x2A}},
    {"Play", 0x06, 2, 0, 1, {0x18, 0x11, 0x22, 0x2A, 0x0E, 0x06}},
    {"PlayAt86", 0x86, 2, 0, 1, {0x18, 0x11, 0x20, 0x29, 0x0E, 0x06}},
    {"PlayNoSelector", 0x06, 2, 0, 0, {0x1A, 0x12, 0x22, 0x2A, 0x08, 0x00}},
    {"PlayNoSelectorAt86", 0x86, 2, 0, 0, {0x1A, 0x12, 0x22, 0x2A, 0x08, 0x00}},
};

// GoogleTest finds this through the argument's namespace and prints the route's name in failures
// instead of a dump of the structure.
void PrintTo(const MseRoute& r, std::ostream* os) { *os << r.Name; }

class MseRoutingTest : public ::testing::TestWithParam<MseRoute> {
 protected:
  MseRoutingTest() : f_(BoardPreset::TarnPlusMse) {
    Vexil_InitForMSE3000(f_.Ext());
    params_ = VideoOut(LUMO_STD_PAL, 1);
    // Leaves the encoder set up for PAL. The play test further down depends on that, because it
    // asks for NTSC to force new register contents.
    MSE3000_EncoderInit(f_.Ext(), &params_);
  }
  EncoderBoard f_;
  LumoModeParams params_{};
};

TEST_P(MseRoutingTest, CrosspointCodes) {
  const MseRoute& r = GetParam();
  Tea6415 alt(Tea6415::kAddressAlt);
  // For 0x86 rows the regular switch is silenced and the second model joins the bus; for 0x06 rows
  // the second model stays unconnected and its log empty.
  if (r.Switch == TEA6415_ADDRESS_ALT) {
    f_.Switch().SetPresent(false);
    f_.Board().I2c().AddSlave(&alt);
  }
  f_.Ext()->SwitchAddress = r.Switch;
  f_.Mark();
  params_ = Live(r.Input);
  params_.VideoOutSelect = r.Select;
  ASSERT_EQ(VideoInOutSelectMode(f_.Ext(), &params_, r.Mode), 0u);
  EXPECT_EQ(r.Switch == TEA6415_ADDRESS_ALT ? alt.Codes() : f_.Codes(), r.Want);
  // The same mode again (the decoder on the input by now) changes no crosspoint.
  f_.Ext()->VideoInCurrent.Input = r.Input;
  // The second model keeps its own log, which is cleared separately from the board's, so that both
  // start empty for the repeated call.
  alt.ClearCodes();
  f_.Mark();
  ASSERT_EQ(VideoInOutSelectMode(f_.Ext(), &params_, r.Mode), 0u);
  EXPECT_TRUE(alt.Codes().empty());
  EXPECT_TRUE(f_.Codes().empty());
  f_.Board().I2c().RemoveSlave(&alt);
}

// The row name becomes part of the test name, so names must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Routes, MseRoutingTest, ::testing::ValuesIn(kMseRoutes),
                         [](const auto& info) { return std::string(info.param.Name); });

// Uses the parameterised fixture as a plain test: it runs once, has no parameter, and must not
// call GetParam.
TEST_F(MseRoutingTest, PlaySetsTheEncoderUpAndLoopLeavesIt) {
  f_.Ext()->SwitchAddress = TEA6415_ADDRESS;
  f_.Mark();
  params_ = VideoOut(LUMO_STD_NTSC, 1);
  ASSERT_EQ(VideoInOutSelectMode(f_.Ext(), &params_, VIDINOUT_MODE_PLAY), 0u);
  EXPECT_EQ(f_.MseWrites().size(), 42u) << "the new standard's registers";
  EXPECT_EQ(f_.Mse().Get(0), 0x4A);
  f_.Mark();
  // Asks for PAL while the encoder holds NTSC. Loop must still leave its registers alone, so a
  // changed standard takes no effect in this mode.
  params_ = VideoOut(LUMO_STD_PAL, 1);
  ASSERT_EQ(VideoInOutSelectMode(f_.Ext(), &params_, VIDINOUT_MODE_LOOP), 0u);
  EXPECT_TRUE(f_.MseWrites().empty()) << "play 0 leaves the encoder as it is";
  EXPECT_EQ(VideoInOutSelectMode(f_.Ext(), &params_, 0), VIDINOUT_REFUSED);
  EXPECT_EQ(f_.Ext()->RoutingMode, VIDINOUT_MODE_LOOP);
}

// --- SAA7110 routing --------------------------------------------------------------------------

class SaaRouting : public EncoderBoard {
 public:
  // Decoder and encoder both start out in PAL, so a row that ends in NTSC or SECAM shows that
  // routing reprogrammed them.
  SaaRouting() : EncoderBoard(BoardPreset::Tarn) {
    params_ = VideoOut(LUMO_STD_PAL);
    SAA7110_DecoderInit(Ext(), &params_);
    ADV7176_EncoderInit(Ext(), &params_, ADV7176_ADDRESS);
  }
  // The cast fits because the constructor picks the board preset that carries this decoder;
  // another preset would need a different model type.
  SimBoard::Saa7110& Decoder() { return *Board().DecoderAs<SimBoard::Saa7110>(); }
  bool FreeRunning() { return (Decoder().Get(0x0E) & 0x80) != 0; }
  // Only the exact value 0x80 in register 12 counts as mode 0. Any other content reports 2, so a
  // result of 2 alone does not prove a particular register value.
  ULONG EncoderMode() { return Adv().Get(12) == 0x80 ? 0 : 2; }
  // Both bits, 0x02 and 0x04, have to be set in register 13; one of them alone does not count as
  // locked.
  bool Locked() { return (Adv().Get(13) & 0x06) == 0x06; }

  LumoModeParams params_{};
};

struct SaaRoute {
  const char* Name;
  ULONG Mode;
  // The board's operating mode, stored in the extension before the call. It is separate from the
  // routing mode, and loop and start-up choose their set-up by it.
  DWORD ModeWord;
  // In and Out differ in every row, so the resulting decoder standard tells which of the two was
  // used.
  DWORD In;
  DWORD Out;
  // Afterwards.
  DWORD DecoderStandard;
  bool FreeRunning;
  DWORD OutStandard;  // the request's video-out standard
  bool Bars;
  ULONG EncoderMode;
  bool Encoding;
  bool Locked;
};

// Live uses the input's standard and play the output's. Loop and start-up follow the input under
// the capture mode words and mode word 1, and otherwise the output with the decoder free-running.
// In LoopInPlay, PAL in and NTSC out give an NTSC decoder with encoding off, whereas StartUpInPlay
// shows colour bars with encoding on. Only the live NTSC row ends up locked.
const SaaRoute kSaaRoutes[] = {
    {"Live", 1, LUMO_MODE_CAPTURE, LUMO_STD_NTSC, LUMO_STD_PAL, LUMO_STD_NTSC, false, LUMO_STD_NTSC, false, 0, true, true},
    {"LiveSecam", 1, LUMO_MODE_CAPTURE, LUMO_STD_SECAM, LUMO_STD_PAL, LUMO_STD_SECAM, false, LUMO_STD_SECAM, false, 0, true, false},
    {"Play", 2, LUMO_MODE_PLAY, LUMO_STD_PAL, LUMO_STD_NTSC, LUMO_STD_NTSC, true, LUMO_STD_NTSC, false, 2, true, false},
    {"LoopInCapture", 3, LUMO_MODE_CAPTURE, LUMO_STD_NTSC, LUMO_STD_PAL, LUMO_STD_NTSC, false, LUMO_STD_NTSC, true, 0, true, false},
    {"LoopInSingleFrame", 3, LUMO_MODE_CAPTURE_FRAME, LUMO_STD_NTSC, LUMO_STD_PAL, LUMO_STD_NTSC, false, LUMO_STD_NTSC, true, 0, true, false},
    {"StartUpInModeWord1", 4, 1, LUMO_STD_NTSC, LUMO_STD_PAL, LUMO_STD_NTSC, false, LUMO_STD_NTSC, true, 0, true, false},
    {"LoopInPlay", 3, LUMO_MODE_PLAY, LUMO_STD_PAL, LUMO_STD_NTSC, LUMO_STD_NTSC, true, LUMO_STD_NTSC, false, 2, false, false},
    {"LoopInRender", 3, LUMO_MODE_RENDER, LUMO_STD_PAL, LUMO_STD_NTSC, LUMO_STD_NTSC, true, LUMO_STD_NTSC, false, 2, false, false},
    {"StartUpInRender", 4, LUMO_MODE_RENDER, LUMO_STD_PAL, LUMO_STD_NTSC, LUMO_STD_NTSC, true, LUMO_STD_NTSC, false, 2, false, false},
    {"StartUpInPlay", 4, LUMO_MODE_PLAY, LUMO_STD_PAL, LUMO_STD_NTSC, LUMO_STD_NTSC, true, LUMO_STD_NTSC, true, 0, true, false},
    {"StartUpInNoMode", 4, LUMO_MODE_NONE, LUMO_STD_PAL, LUMO_STD_NTSC, LUMO_STD_NTSC, true, LUMO_STD_NTSC, true, 0, true, false},
};

void PrintTo(const SaaRoute& r, std::ostream* os) { *os << r.Name; }

class SaaRoutingTest : public ::testing::TestWithParam<SaaRoute> {};

TEST_P(SaaRoutingTest, DecoderAndEncoderByModeAndModeWord) {
  const SaaRoute& r = GetParam();
  // A new board for each row keeps the stored routing mode of an earlier row from shortening the
  // work done in this one.
  SaaRouting f;
  f.Ext()->Mode = r.ModeWord;
  LumoModeParams p = VideoOut(r.In);
  p.VideoOutStandard = r.Out;
  ASSERT_EQ(VideoInOutSelectMode(f.Ext(), &p, r.Mode), 0u);
  EXPECT_EQ(f.Ext()->VideoInCurrent.Standard, r.DecoderStandard);
  EXPECT_EQ(f.FreeRunning(), r.FreeRunning);
  // Routing writes into the caller's request: the Live row asks for PAL output with NTSC input and
  // gets NTSC back here.
  EXPECT_EQ(p.VideoOutStandard, r.OutStandard);
  EXPECT_EQ(f.Adv().ColourBars(), r.Bars);
  EXPECT_EQ(f.EncoderMode(), r.EncoderMode);
  EXPECT_EQ(f.Adv().Encoding(), r.Encoding);
  EXPECT_EQ(f.Locked(), r.Locked);
  EXPECT_EQ(f.Ext()->RoutingMode, r.Mode);
  // This is the first routing on the board, so there is no partner mode yet. It is filled in when
  // play follows loop, as tested below.
  EXPECT_EQ(f.Ext()->RoutingCompanion, VIDINOUT_MODE_UNSET);
}

INSTANTIATE_TEST_SUITE_P(Routes, SaaRoutingTest, ::testing::ValuesIn(kSaaRoutes),
                         [](const auto& info) { return std::string(info.param.Name); });

// Under the play mode word, loop already leaves the decoder free-running in the output standard
// and the encoder in mode 2. Play needs the same state, so one write to encoder register 1 is
// enough.
TEST(SaaRoutingOrderTest, PlayAfterLoopOnlySwitchesTheEncoderOn) {
  SaaRouting f;
  f.Ext()->Mode = LUMO_MODE_PLAY;
  LumoModeParams p = VideoOut(LUMO_STD_PAL);
  p.VideoOutStandard = LUMO_STD_NTSC;
  ASSERT_EQ(VideoInOutSelectMode(f.Ext(), &p, VIDINOUT_MODE_LOOP), 0u);
  ASSERT_FALSE(f.Adv().Encoding());
  const size_t decoderWrites = f.Decoder().Writes().Size();
  f.Mark();
  ASSERT_EQ(VideoInOutSelectMode(f.Ext(), &p, VIDINOUT_MODE_PLAY), 0u);
  EXPECT_EQ(f.AdvWrites(), (std::vector<Write>{{1, 0x00}}));
  EXPECT_EQ(f.Decoder().Writes().Size(), decoderWrites);
  // The mode just left is remembered as the companion, which marks loop and play as sharing one
  // set-up.
  EXPECT_EQ(f.Ext()->RoutingCompanion, VIDINOUT_MODE_LOOP);
}

TEST(SaaRoutingOrderTest, ModesFiveAndSixOnlyStoreAndOthersAreRefused) {
  SaaRouting f;
  LumoModeParams p = VideoOut(LUMO_STD_PAL);
  const size_t decoderWrites = f.Decoder().Writes().Size();
  f.Mark();
  for (ULONG mode : {VIDINOUT_MODE_5, VIDINOUT_MODE_6}) {
    ASSERT_EQ(VideoInOutSelectMode(f.Ext(), &p, mode), 0u);
    EXPECT_EQ(f.Ext()->RoutingMode, mode);
  }
  // The stored mode must remain 6, the last one accepted, through all three refusals.
  for (ULONG mode : {ULONG{0}, ULONG{7}, VIDINOUT_MODE_UNSET}) {
    EXPECT_EQ(VideoInOutSelectMode(f.Ext(), &p, mode), VIDINOUT_REFUSED) << mode;
    EXPECT_EQ(f.Ext()->RoutingMode, VIDINOUT_MODE_6);
  }
  // The log was marked before the first loop, so this one check covers the accepted and the
  // refused modes together.
  EXPECT_TRUE(f.AdvWrites().empty());
  EXPECT_EQ(f.Decoder().Writes().Size(), decoderWrites);
}

TEST(SaaRoutingOrderTest, InitSetsTheStartUpPictureUpAsForNoModeAndRestoresTheModeWord) {
  SaaRouting f;
  f.Ext()->Mode = LUMO_MODE_CAPTURE;
  LumoModeParams p = VideoOut(LUMO_STD_PAL);
  p.VideoOutStandard = LUMO_STD_NTSC;
  // The capture mode word would select the input's PAL. The NTSC result below shows that Init
  // works as if no mode were set, and the word must be back in place afterwards.
  ASSERT_EQ(VideoInOutInit(f.Ext(), &p, VIDINOUT_MODE_STARTUP), 0u);
  EXPECT_EQ(f.Ext()->Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(f.Ext()->VideoInCurrent.Standard, LUMO_STD_NTSC) << "the video-out standard, as for no mode";
  EXPECT_TRUE(f.FreeRunning());
  EXPECT_TRUE(f.Adv().ColourBars());
  // Routing mode 3 at start-up keeps the capture mode word: the input's standard.
  SaaRouting g;
  g.Ext()->Mode = LUMO_MODE_CAPTURE;
  // The start-up call kept NTSC as the output standard in p, so q begins with NTSC. Its change to
  // PAL below therefore comes from the loop routing, which follows the input under the capture
  // mode word.
  LumoModeParams q = p;
  ASSERT_EQ(VideoInOutInit(g.Ext(), &q, VIDINOUT_MODE_LOOP), 0u);
  EXPECT_EQ(g.Ext()->VideoInCurrent.Standard, LUMO_STD_PAL);
  EXPECT_EQ(q.VideoOutStandard, LUMO_STD_PAL);
  EXPECT_FALSE(g.FreeRunning());
}

}  // namespace
