// Board bring-up, defaults and teardown on every preset with the real chip sequence, and the
// diagnostic and PCI-settings requests as the I/O manager hands them to the dispatch routine.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Board/Saa7110.h"
#include "Board/Vpx3220.h"
#include "Board/Zr36016.h"
#include "Board/Zr36050.h"
#include "Board/Zr36060.h"
#include "InitHW.h"
#include "Kernel/IoManager.h"
#include "Kernel/MachineClock.h"
#include "LumoMsg.h"
#include "Testing/MappedBoard.h"
#include "Testing/RegistrySandbox.h"
#include "OverlayData.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "registry.h"
#include "vidinout.h"

namespace {

using SimBoard::BoardPreset;
using LumoTesting::RegistrySandbox;

const std::u16string kParams = RegistrySandbox::ServicePath(u"LumoMJPG\\DriverParameters");
// Thresholds and PCI latency are looked up directly under the parameters key, while the video
// standard and the loop, output and gain settings belong to the Board0 key below it. A test that
// plants a value under the wrong one of the two leaves the driver on its defaults.
const std::u16string kBoard0 = kParams + u"\\Board0";

// A fresh machine and registry, a preset board on the bus with its codec chips attached as the
// variant has them, and a zeroed extension (only the mapped base is kept: the bring-up finds
// the flags itself).
class Bench {
 public:
  // The comma expression resets the machine before the sandbox exists, and the members are
  // initialised in declaration order, so the registry is ready before the board is mapped.
  // Swapping the two members would break that order. Destruction runs the other way round: the
  // board goes first, the registry last.
  explicit Bench(BoardPreset preset)
      : registry_((Machine::ResetForTest(), std::make_unique<RegistrySandbox>())),
        mapped_(std::make_unique<LumoTesting::MappedBoard>(preset)) {
    Ext()->BoardFlags = 0;
  }

  BoardExtension* Ext() { return mapped_->Ext(); }
  SimBoard::LumoBoard& Board() { return mapped_->Board(); }
  SimBoard::Bridge& Bridge() { return mapped_->Bridge(); }
  RegistrySandbox& Registry() { return *registry_; }
  bool Second() const { return mapped_->Board().Model().Variant == SimBoard::BridgeVariant::Second; }
  // The expectation comes from the simulated board's model and not from the extension, so
  // comparing it with BoardFlags checks the detection against an independent source.
  ULONG ExpectedFlags() const { return LumoTesting::MappedBoard::BoardFlagsOf(mapped_->Board().Model()); }
  bool Saa7110() const { return mapped_->Board().Model().Decoder == SimBoard::DecoderChip::SAA7110; }

  // The null block is what makes this a cold start: InitializeHardware then takes its parameters
  // from the registry and the defaults. A wake-up calls the same function with a filled block
  // instead.
  NTSTATUS ColdStart(ULONG* event) { return InitializeHardware(Ext(), nullptr, 0, event); }
  // The whole register is compared and not one bit, so a further bit left set counts as not
  // powered down.
  bool PoweredDown() { return Bridge().Stored(VEXIL_SYSTEM_CONTROL) == VEXIL_SYSTEM_POWER_DOWN; }

 private:
  std::unique_ptr<RegistrySandbox> registry_;
  std::unique_ptr<LumoTesting::MappedBoard> mapped_;
};

// These are the presets whose bring-up must succeed. NoBoard and UnknownId are left to the failure
// table, because every test run over this list asserts a successful cold start.
const BoardPreset kGoodPresets[] = {BoardPreset::Tarn,        BoardPreset::TarnPlus,       BoardPreset::VelaPlus,
                                    BoardPreset::TarnPlusMse, BoardPreset::TarnPlusRimble, BoardPreset::VelaPlusRimble};

// ---------------------------------------------------------------------------------------------
// Bring-up
// ---------------------------------------------------------------------------------------------

class BringUp : public ::testing::TestWithParam<BoardPreset> {};

// Runs once for each preset, so the checks have to hold for both decoder types and for boards with
// and without audio. Where the outcome depends on the board, the expected value is worked out from
// the flags or the decoder.
TEST_P(BringUp, ColdStartFindsEveryChipAndLeavesTheBoardReady) {
  Bench b(GetParam());
  b.Registry().SetDword(kBoard0, u"VideoStandard", LUMO_STD_NTSC);
  // Primed with a value that is no valid result, so the zero expected below proves that the
  // success path writes the event and doesn't merely leave it alone.
  ULONG event = 0xDEAD;
  ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
  EXPECT_EQ(event, 0u);
  BoardExtension* x = b.Ext();
  EXPECT_EQ(x->BoardFlags, b.ExpectedFlags()) << std::hex << x->BoardFlags;
  EXPECT_EQ(x->Audio.Present, (x->BoardFlags & LUMO_BOARD_AUDIO) ? 1u : 0u);
  EXPECT_EQ(x->Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(x->RunState, LUMO_RUN_NONE);
  // The standard is known from the registry: the SAA7110 board shows its start-up picture.
  EXPECT_EQ(x->RoutingMode, b.Saa7110() ? VIDINOUT_MODE_STARTUP : VIDINOUT_MODE_LIVE);
  EXPECT_EQ(x->VideoInCurrent.Standard, LUMO_STD_NTSC);
  // The special settings with their defaults, and the registry key made for the next start.
  EXPECT_EQ(x->CapFifoThreshold, LUMO_DEFAULT_CAP_THRESHOLD);
  EXPECT_EQ(x->PlayFifoThreshold, LUMO_DEFAULT_PLAY_THRESHOLD);
  EXPECT_EQ(x->BiosPciLatency, LUMO_PCI_LATENCY_UNKNOWN);
  // The sandbox started without this value, so its presence shows that reading a missing setting
  // also stores the default.
  EXPECT_TRUE(b.Registry().HasValue(kParams, u"ThresholdCapFiFo"));
  EXPECT_FALSE(b.PoweredDown());
  EXPECT_EQ(x->OverlayCurrent.ActiveWidth, OVERLAY_STATE_UNKNOWN);
  if (auto* saa = b.Board().DecoderAs<SimBoard::Saa7110>()) {
    // Mask 0x19 picks bits 0, 3 and 4. The expected 0x18 means bits 3 and 4 are set and bit 0 is
    // clear; the other bits of the register are not judged here.
    EXPECT_EQ(saa->Get(0x0E) & 0x19, 0x18);  // outputs enabled before the routing
  }
}

// Plays a sleep and wake-up: cold start, teardown with chips, then a second InitializeHardware
// with a block. The extension has to carry flags, mode and routing across the gap, since the
// second start does not derive them from the registry.
TEST_P(BringUp, TeardownWithChipsKeepsModeAndRoutingForTheWakeUpAndPowersTheBridgeDown) {
  Bench b(GetParam());
  ULONG event = 0;
  ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
  BoardExtension* x = b.Ext();
  // A cold start leaves the mode at capture, so a different one is set here. Otherwise a teardown
  // that reset the mode to its default would go unnoticed.
  x->Mode = LUMO_MODE_CAPTURE_FRAME;
  const ULONG routing = x->RoutingMode;
  const ULONG flags = x->BoardFlags;
  ASSERT_EQ(DeinitHardware(x, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(x->Mode, LUMO_MODE_CAPTURE_FRAME);
  EXPECT_EQ(x->RoutingMode, routing);
  EXPECT_TRUE(b.PoweredDown());
  // The pointer is null on a board without this encoder, and the check is then skipped.
  if (SimBoard::Adv7176* adv = b.Board().Adv()) {
    EXPECT_FALSE(adv->Encoding());
  }
  // The audio flag can still be consulted after the teardown, because the board flags survive it.
  if (x->BoardFlags & LUMO_BOARD_AUDIO) {
    EXPECT_FALSE(b.Board().Audio()->Running());
  }

  // Wake-up with the block in force: nothing is read again, the flags come back as they were,
  // and the overlay as programmed before is forgotten.
  x->CapFifoThreshold = 77;
  // Plausible old overlay values are planted because the cold start already left the width
  // unknown. Without them the later check would pass even if the wake-up forgot nothing.
  x->OverlayCurrent.ActiveWidth = 640;
  x->OverlayCurrent.FieldHeight = 240;
  x->OverlayCurrent.Source = OVERLAY_SOURCE_CAPTURE;
  // A copy, so that the standard can be changed without altering the extension's own block.
  // Finding PAL_M in VideoInCurrent afterwards then proves that the wake-up used the block it was
  // given.
  LumoModeParams block = x->CurrentParams;
  block.VideoInStandard = LUMO_STD_PAL_M;
  ASSERT_EQ(InitializeHardware(x, &block, 0, &event), STATUS_SUCCESS);
  EXPECT_EQ(event, 0u);
  EXPECT_EQ(x->BoardFlags, flags);
  EXPECT_EQ(x->CapFifoThreshold, 77u);
  EXPECT_EQ(x->VideoInCurrent.Standard, LUMO_STD_PAL_M);
  EXPECT_EQ(x->RoutingMode, routing);
  EXPECT_EQ(x->OverlayCurrent.ActiveWidth, OVERLAY_STATE_UNKNOWN);
  EXPECT_FALSE(b.PoweredDown());
}

INSTANTIATE_TEST_SUITE_P(Presets, BringUp, ::testing::ValuesIn(kGoodPresets));

// Each row silences one chip before the start and names the event expected for it. The bring-up
// order is bridge, decoder, encoder, switch, so a later cut means more chips to shut down again.
// Bridge rows silence nothing: the preset itself makes that first step fail.
TEST(BringUpFailures, EachFailingStepIsNamedAndTheChipsBeforeItAreShutDown) {
  enum class Cut { Bridge, Decoder, Encoder, Switch };
  struct Case {
    BoardPreset preset;
    Cut cut;
    ULONG event;
  } cases[] = {
      {BoardPreset::NoBoard, Cut::Bridge, LUMO_MSG_BRIDGE_INIT},
      {BoardPreset::UnknownId, Cut::Bridge, LUMO_MSG_BRIDGE_INIT},
      {BoardPreset::TarnPlus, Cut::Decoder, LUMO_MSG_DECODER_INIT},
      {BoardPreset::Tarn, Cut::Decoder, LUMO_MSG_DECODER_INIT},
      {BoardPreset::Tarn, Cut::Encoder, LUMO_MSG_ENCODER_INIT},
      {BoardPreset::TarnPlus, Cut::Switch, LUMO_MSG_SWITCH_INIT},
      {BoardPreset::TarnPlusMse, Cut::Switch, LUMO_MSG_SWITCH_INIT},
      {BoardPreset::VelaPlusRimble, Cut::Switch, LUMO_MSG_SWITCH_INIT},
  };
  for (const Case& c : cases) {
    // The cut is the last decimal digit of the trace and the preset the digits before it. A trace
    // ending in 3, for example, is a switch failure.
    SCOPED_TRACE(static_cast<int>(c.preset) * 10 + static_cast<int>(c.cut));
    Bench b(c.preset);
    if (c.cut == Cut::Decoder) b.Board().Decoder()->SetPresent(false);
    if (c.cut == Cut::Encoder) b.Board().Adv()->SetPresent(false);
    if (c.cut == Cut::Switch) b.Board().Switch()->SetPresent(false);
    ULONG event = 0;
    EXPECT_EQ(b.ColdStart(&event), INITHW_STATUS_CHIP_FAILED);
    EXPECT_EQ(event, c.event);
    // The first step failed, so no chip was brought up and there is no shut-down to look for.
    if (c.cut == Cut::Bridge) continue;
    // Every chip brought up before the failing one is down again, the bridge last.
    EXPECT_TRUE(b.PoweredDown());
    // Only a switch failure comes after both decoder and encoder are up, so this is the case in
    // which the shut-down of both can be checked.
    if (c.cut == Cut::Switch) {
      if (SimBoard::Adv7176* adv = b.Board().Adv()) {
        EXPECT_FALSE(adv->Encoding());
        EXPECT_EQ(adv->Writes().Entries().back().Where, 0x0Du);  // clock register: the last step of its shut-down
      }
      if (auto* vpx = b.Board().DecoderAs<SimBoard::Vpx3220>()) {
        // Both top bits must be set; the lower six are masked out and may hold anything.
        EXPECT_EQ(vpx->GetI2c(0x33) & 0xC0, 0xC0);
      }
    }
  }
}

TEST(BringUpFailures, AnUnmappedBoardIsRefusedBeforeAnythingIsTouched) {
  // A zeroed extension without a bench has no mapped registers, which is the state after a failed
  // mapping.
  BoardExtension x{};
  ULONG event = 0;
  EXPECT_EQ(InitializeHardware(&x, nullptr, 0, &event), INITHW_STATUS_NOT_MAPPED);
  EXPECT_EQ(event, LUMO_MSG_NO_MEMORY);
  // The defaults write the block's size, so a size still at 0 shows that the refusal came before
  // they were filled in.
  EXPECT_EQ(x.CurrentParams.Size, 0u);
  // The teardown also refuses an unmapped board, but with the general failure status and not with
  // the bring-up's own code.
  EXPECT_EQ(DeinitHardware(&x, TRUE), STATUS_UNSUCCESSFUL);
}

TEST(BringUpAudio, ABoardWithoutAnsweringAudioCodecBecomesTypeSix) {
  for (BoardPreset preset : {BoardPreset::VelaPlus, BoardPreset::TarnPlus, BoardPreset::TarnPlusRimble}) {
    SCOPED_TRACE(static_cast<int>(preset));
    Bench b(preset);
    // A null codec means the board has none to silence. Both situations, no codec and one that
    // does not answer, must end in the same board type.
    if (SimBoard::AudioCodec* codec = b.Board().Audio()) codec->SetPresent(false);
    ULONG event = 0;
    ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
    EXPECT_EQ(b.Ext()->BoardFlags & LUMO_BOARD_TYPE_MASK, LUMO_BOARD_TYPE_NO_AUDIO);
    // The start still succeeds without audio. Type 6 replaces the detected type, and the bits of
    // the audio test mask must be clear along with it.
    EXPECT_EQ(b.Ext()->BoardFlags & LUMO_BOARD_AUDIO_TEST_MASK, 0u);
    EXPECT_EQ(b.Ext()->Audio.Present, 0u);
  }
}

// The flags kept over a sleep are not taken on trust where audio is concerned: the wake-up asks
// the codec again and corrects both the audio flag and the board type.
TEST(BringUpAudio, AWakeUpWhoseCodecNoLongerAnswersDropsTheAudioFlag) {
  Bench b(BoardPreset::TarnPlus);
  ULONG event = 0;
  ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
  // Guards the test itself: if the flag were not set after the cold start, finding it clear at the
  // end would prove nothing.
  ASSERT_NE(b.Ext()->BoardFlags & LUMO_BOARD_AUDIO, 0u);
  ASSERT_EQ(DeinitHardware(b.Ext(), TRUE), STATUS_SUCCESS);
  b.Board().Audio()->SetPresent(false);
  LumoModeParams block = b.Ext()->CurrentParams;
  ASSERT_EQ(InitializeHardware(b.Ext(), &block, 0, &event), STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->BoardFlags & LUMO_BOARD_AUDIO, 0u);
  EXPECT_EQ(b.Ext()->BoardFlags & LUMO_BOARD_TYPE_MASK, LUMO_BOARD_TYPE_NO_AUDIO);
}

// A standard can come from the stored board setting or, failing that, from the user's locale.
// Either is enough for the start-up picture, and only with neither does this board fall back to
// the loop.
TEST(BringUpRouting, TheSaa7110BoardStartsInLoopOnlyWhenNoStandardCouldBeFound) {
  const std::u16string international = u"\\Registry\\User\\CurrentUser\\Control Panel\\International";
  struct Case {
    bool standard;
    bool locale;
    ULONG routing;
  } cases[] = {{false, false, VIDINOUT_MODE_LOOP}, {true, false, VIDINOUT_MODE_STARTUP},
               {false, true, VIDINOUT_MODE_STARTUP}};
  for (const Case& c : cases) {
    // Bit 1 of the trace stands for a stored standard and bit 0 for a locale, so the rows show up
    // as 0, 2 and 1.
    SCOPED_TRACE(c.standard * 2 + c.locale);
    Bench b(BoardPreset::Tarn);
    if (c.standard) b.Registry().SetDword(kBoard0, u"VideoStandard", LUMO_STD_PAL);
    if (c.locale) b.Registry().SetString(international, u"Locale", u"00000407");
    ULONG event = 0;
    ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
    EXPECT_EQ(b.Ext()->RoutingMode, c.routing);
    EXPECT_EQ(b.Ext()->RoutingCompanion, VIDINOUT_MODE_UNSET);  // the fresh start's own
  }
}

TEST(BringUpRouting, AWakeUpOnTheSaa7110BoardRestoresTheRoutingInForceBefore) {
  Bench b(BoardPreset::Tarn);
  ULONG event = 0;
  ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
  BoardExtension* x = b.Ext();
  // Mode and routing are both moved away from what a cold start chooses, so that finding the play
  // routing after the wake-up cannot be the result of a fresh choice.
  x->Mode = LUMO_MODE_PLAY;
  ASSERT_EQ(VideoInOutSelectMode(x, &x->CurrentParams, VIDINOUT_MODE_PLAY), 0u);
  ASSERT_EQ(DeinitHardware(x, TRUE), STATUS_SUCCESS);
  // The teardown switches the hardware to the loop on its way down, yet RoutingMode must go on
  // naming the routing to return to. If the loop were recorded here, the wake-up could not bring
  // play back.
  EXPECT_EQ(x->RoutingMode, VIDINOUT_MODE_PLAY);
  EXPECT_EQ(x->RoutingCompanion, VIDINOUT_MODE_PLAY);  // the teardown's loop routing came from it
  LumoModeParams block = x->CurrentParams;
  ASSERT_EQ(InitializeHardware(x, &block, 0, &event), STATUS_SUCCESS);
  EXPECT_EQ(x->RoutingMode, VIDINOUT_MODE_PLAY);
}

// The second argument of DeinitHardware decides whether the chips are shut down too. With FALSE
// only the bridge is powered down, which is shown by counters that do not move; with TRUE the
// switch is sent a new routing first.
TEST(BringUpRouting, TeardownWithoutChipsLeavesEncoderAndRoutingAlone) {
  Bench b(BoardPreset::TarnPlus);
  ULONG event = 0;
  ASSERT_EQ(b.ColdStart(&event), STATUS_SUCCESS);
  const size_t switchCodes = b.Board().Switch()->Codes().size();
  const size_t advWrites = b.Board().Adv()->Writes().Size();
  ASSERT_EQ(DeinitHardware(b.Ext(), FALSE), STATUS_SUCCESS);
  EXPECT_EQ(b.Board().Switch()->Codes().size(), switchCodes);
  EXPECT_EQ(b.Board().Adv()->Writes().Size(), advWrites);
  EXPECT_TRUE(b.PoweredDown());

  // With chips the switch goes to the output loop first.
  Bench c(BoardPreset::TarnPlus);
  ASSERT_EQ(c.ColdStart(&event), STATUS_SUCCESS);
  // Drops the codes sent by the cold start, so the list compared below holds the teardown's codes
  // alone. The comparison covers count and order as well as the values.
  c.Board().Switch()->ClearCodes();
  ASSERT_EQ(DeinitHardware(c.Ext(), TRUE), STATUS_SUCCESS);
  EXPECT_EQ(c.Board().Switch()->Codes(), (std::vector<uint8_t>{0x18, 0x11, 0x0A, 0x02}));
  EXPECT_EQ(c.Ext()->RoutingMode, VIDINOUT_MODE_LIVE);
}

// ---------------------------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------------------------

TEST(Defaults, FullSizeAndFieldPeriodFollowTheStoredStandard) {
  // The standard decides both size and period. In units of 100 ns, 166833 is 16.6833 ms, one field
  // at 59.94 fields a second, and goes with 640x480; 200000 is 20 ms, one field at 50, and goes
  // with 768x576. A stored 11 ends up as PAL.
  struct Case {
    DWORD stored;
    DWORD standard;
    DWORD width;
    DWORD height;
    ULONG period;
  } cases[] = {{8, LUMO_STD_PAL_60, 640, 480, 166833}, {6, LUMO_STD_NTSC_ALT, 640, 480, 166833},
               {0, LUMO_STD_NTSC, 640, 480, 166833},   {2, LUMO_STD_SECAM, 768, 576, 200000},
               {3, LUMO_STD_PAL_M, 640, 480, 166833},  {11, LUMO_STD_PAL, 768, 576, 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    RegistrySandbox registry;
    registry.SetDword(kBoard0, u"VideoStandard", c.stored);
    BoardExtension x{};
    // Every flag is set beforehand to show that the defaults clear them. The board therefore has
    // to be identified after InitDefaultParams, or what was found would be lost.
    x.BoardFlags = 0xFFFF;
    EXPECT_TRUE(InitDefaultParams(&x));
    const LumoModeParams& p = x.CurrentParams;
    EXPECT_EQ(x.BoardFlags, 0u);
    EXPECT_EQ(p.VideoInStandard, c.standard);
    EXPECT_EQ(p.VideoOutStandard, c.standard);
    EXPECT_EQ(x.BufferPeriod, c.period);
    EXPECT_EQ(p.Width, c.width);
    EXPECT_EQ(p.XSize, c.width);
    EXPECT_EQ(p.WindowWidth, c.width);
    EXPECT_EQ(p.Height, c.height);
    EXPECT_EQ(p.WindowHeight, c.height);
    // The overlay starts at half the full size in both directions: 768x576 gives 384x288, and
    // 640x480 gives 320x240.
    EXPECT_EQ(p.OverlayImageWidth, c.width / 2);
    EXPECT_EQ(p.OverlayWindowWidth, c.width / 2);
    EXPECT_EQ(p.OverlayImageHeight, c.height / 2);
    EXPECT_EQ(p.OverlayWindowHeight, c.height / 2);
  }
}

TEST(Defaults, TheWholeBlockAndTheStoredSettings) {
  RegistrySandbox registry;
  BoardExtension x{};
  x.Mode = LUMO_MODE_PLAY;
  x.RunState = LUMO_RUN_RUNNING;
  // Filled with a pattern, so that a field the defaults forget to write shows up as 0xABABABAB and
  // does not pass as zero.
  std::memset(&x.CurrentParams, 0xAB, sizeof x.CurrentParams);
  // The return value says only whether a standard was found, not whether the block is usable. On
  // FALSE the block is still filled completely, with PAL as the standard.
  EXPECT_FALSE(InitDefaultParams(&x));  // neither VideoStandard nor Locale
  const LumoModeParams& p = x.CurrentParams;
  EXPECT_EQ(x.Mode, LUMO_MODE_CAPTURE);
  EXPECT_EQ(x.RunState, LUMO_RUN_NONE);
  EXPECT_EQ(p.Size, LUMO_MODE_PARAMS_SIZE);
  EXPECT_EQ(p.Version, LUMO_MODE_PARAMS_VERSION);
  // Video in.
  EXPECT_EQ(p.VideoInStandard, LUMO_STD_PAL);
  EXPECT_EQ(p.VideoInput, 0u);
  EXPECT_EQ(p.VideoInReserved1, 0u);
  for (DWORD v : {p.Hue, p.Saturation, p.Contrast, p.Brightness, p.Sharpness}) EXPECT_EQ(v, 128u);
  EXPECT_EQ(p.VideoInFlags, 0x41u);
  // Overlay.
  EXPECT_EQ(p.OverlayEnable, 0u);
  EXPECT_EQ(p.OverlayBlockId, 5u);
  EXPECT_EQ(p.OverlayTarget, 0u);
  EXPECT_EQ(p.OverlayBitsPerPixel, 15u);
  EXPECT_EQ(p.OverlayCropX, 0u);
  EXPECT_EQ(p.OverlayCropY, 0u);
  // Audio.
  EXPECT_EQ(p.AudioInHead, 1u);
  EXPECT_EQ(p.AudioOutHead, 1u);
  for (DWORD v : {p.AudioInVolume, p.AudioInBalance, p.AudioOutVolume, p.AudioOutBalance}) EXPECT_EQ(v, 4096u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.AudioInLevels[i], 4096u);
    EXPECT_EQ(p.AudioOutLevels[i], 4096u);
  }
  EXPECT_EQ(p.AudioInFlags, 1u);
  EXPECT_EQ(p.AudioInput, 1u);
  EXPECT_EQ(p.AudioOutFlags, 1u);
  EXPECT_EQ(p.AudioOutReserved, 1u);
  // Compression.
  EXPECT_EQ(p.DataFormat, LUMO_FORMAT_MJPEG);
  EXPECT_EQ(p.Fields, 0u);
  EXPECT_EQ(p.XOffset, 0u);
  EXPECT_EQ(p.YOffset, 0u);
  // Collected into one list so that the six values are compared in a single step. The order is
  // that of the names here: JpegInfo1 is 24, ColorSpace 2 and BitsPerSample 8.
  const DWORD info[] = {p.JpegInfo1, p.JpegInfo2, p.ColorSpace, p.BitsPerSample, p.JpegInfo3, p.VerticalSubsampling};
  EXPECT_EQ(std::vector<DWORD>(std::begin(info), std::end(info)), (std::vector<DWORD>{24, 0, 2, 8, 2, 1}));
  EXPECT_EQ(p.Quality, 0u);
  // Audio format.
  EXPECT_EQ(p.AudioFormat.wFormatTag, 0u);
  EXPECT_EQ(p.AudioFormat.nChannels, 2u);
  EXPECT_EQ(p.AudioFormat.nSamplesPerSec, 44100u);
  // The format values depend on each other: 2 channels of 16 bits make a block of 4 bytes, and
  // 44100 blocks a second make 176400 bytes.
  EXPECT_EQ(p.AudioFormat.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(p.AudioFormat.nBlockAlign, 4u);
  EXPECT_EQ(p.AudioFormat.wBitsPerSample, 16u);
  EXPECT_EQ(p.AudioFormat.cbSize, 18u);
  // Every mask stays 0: the block is a state, not a request.
  for (DWORD m : {p.OverlayMask, p.VideoInMask, p.VideoOutMask, p.CompressionMask, p.AudioInMask, p.AudioOutMask,
                  p.AudioFormatMask})
    EXPECT_EQ(m, 0u);
  // The stored settings with their defaults, written back.
  EXPECT_EQ(x.NonDsSettings.Size, LUMO_NONDS_SETTINGS_SIZE);
  EXPECT_EQ(x.NonDsSettings.Version, 2u);
  EXPECT_EQ(x.NonDsSettings.VideoLoop, 1u);
  // The registry was empty at the start, so this value can only have been created while the
  // defaults were read.
  EXPECT_EQ(registry.Dword(kBoard0, u"AutomaticGainControl"), 1u);
}

// The stored settings reach NonDsSettings either way. Only when SettingsAware is set do they also
// change the flags in the parameter block; otherwise those keep their built-in defaults.
TEST(Defaults, StoredSettingsAreFoldedInOnlyForASettingsAwareBoard) {
  for (ULONG aware : {0u, 1u}) {
    SCOPED_TRACE(aware);
    RegistrySandbox registry;
    registry.SetDword(kBoard0, u"VideoLoop", 0);
    registry.SetDword(kBoard0, u"VideoOutMode", 1);
    BoardExtension x{};
    x.SettingsAware = aware;
    InitDefaultParams(&x);
    EXPECT_EQ(x.NonDsSettings.VideoLoop, 0u);
    // The stored 0 is the opposite of the default, in which the loop flag is set. An aware board
    // thus loses the flag, and an unaware one keeps it although NonDsSettings already says 0.
    EXPECT_EQ(x.CurrentParams.VideoInFlags & LUMO_VIN_FLAG_LOOP, aware ? 0u : LUMO_VIN_FLAG_LOOP);
    EXPECT_EQ(x.CurrentParams.VideoOutFlags & LUMO_VOUT_FLAG_720, aware ? LUMO_VOUT_FLAG_720 : 0u);
  }
}

TEST(Defaults, VideoInDefaultsTouchOnlyTheVideoInGroup) {
  RegistrySandbox registry;
  registry.SetDword(kBoard0, u"VideoStandard", LUMO_STD_PAL_N);
  BoardExtension x{};
  LumoModeParams p{};
  // The mask and the width are markers: the mask stays with the caller although it belongs to
  // video in, and the width lies outside the group. InitVideoInDefaults must leave both as they
  // are.
  p.VideoInMask = 0x1234;
  p.Width = 99;
  EXPECT_TRUE(InitVideoInDefaults(&x, &p));
  EXPECT_EQ(p.VideoInStandard, LUMO_STD_PAL_N);
  EXPECT_EQ(p.Contrast, 128u);
  EXPECT_EQ(p.VideoInMask, 0x1234u);
  EXPECT_EQ(p.Width, 99u);
}

// Only the type in the low bits may change. 0x0501 becomes 0x0506 with its upper bits kept, while
// types 9, 4 and 0 and an existing 6 pass through untouched.
TEST(BoardType, CheckVelaplusTurnsOnlyTypeOneIntoSix) {
  struct Case {
    ULONG before;
    ULONG after;
  } cases[] = {{0x0501, 0x0506}, {0x0409, 0x0409}, {0x1504, 0x1504}, {0x0800, 0x0800}, {0x0006, 0x0006}};
  for (const Case& c : cases) {
    BoardExtension x{};
    x.BoardFlags = c.before;
    CheckVelaplus(&x);
    EXPECT_EQ(x.BoardFlags, c.after) << std::hex << c.before;
  }
}

TEST(BoardType, SmallHooks) {
  BoardExtension x{};
  // Starts at 0 so that the unknown marker found afterwards must have been written by the call.
  // Success together with that marker is why a started board reports its BIOS latency as unknown.
  ULONG latency = 0;
  EXPECT_EQ(GetPciLatencyByBios(&x, &latency), STATUS_SUCCESS);
  EXPECT_EQ(latency, LUMO_PCI_LATENCY_UNKNOWN);
  EXPECT_EQ(DeinitSoftware(&x), STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Diagnostic and PCI requests
// ---------------------------------------------------------------------------------------------

struct Completed {
  // What the handler returned is kept apart from the status left in the IRP, because the two have
  // to agree and Send checks that they do.
  NTSTATUS Returned;
  NTSTATUS Status;
  ULONG Information;
  std::vector<BYTE> Buffer;  // the system buffer afterwards
};

// Builds the request as the I/O manager does for METHOD_BUFFERED (one system buffer of the
// larger length, the input copied in) and hands it to the handler as the dispatch routine would.
// The IRP is ours: its completion routine takes it back and counts the completions.
NTSTATUS TakeBack(PDEVICE_OBJECT, PIRP, PVOID context) {
  ++*static_cast<int*>(context);
  // This status stops the I/O manager's completion processing, so the IRP stays valid and Send can
  // still read its status and free it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

Completed Send(BoardExtension* board, ULONG code, const void* in, ULONG inLength, ULONG outLength) {
  PIRP irp = IoAllocateIrp(1, FALSE);
  int completions = 0;
  // The routine is stored in the next stack location, which the following call makes the current
  // one, so these two lines cannot be swapped. The three TRUE values have it called on success,
  // error and cancellation alike, so refused requests are counted too.
  IoSetCompletionRoutine(irp, TakeBack, &completions, TRUE, TRUE, TRUE);
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = code;
  stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
  stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
  // Words of 64 bits keep the buffer aligned for the structures read from it. A length of 20 gives
  // 27 / 8 = 3 words plus one spare, 32 bytes in all; the spare word also gives a request with no
  // lengths a real buffer.
  std::vector<uint64_t> system((std::max(inLength, outLength) + 7) / 8 + 1, 0);
  if (inLength) std::memcpy(system.data(), in, inLength);
  irp->AssociatedIrp.SystemBuffer = system.data();
  Completed c;
  c.Returned = ModeHwControl(board, irp, stack);
  // Fails both for a request that was forgotten and for one completed twice.
  EXPECT_EQ(completions, 1);
  c.Status = irp->IoStatus.Status;
  c.Information = static_cast<ULONG>(irp->IoStatus.Information);
  EXPECT_EQ(c.Returned, c.Status);
  // For buffered requests the I/O manager copies this many bytes back to the caller, so a larger
  // number would reach past the caller's output buffer.
  EXPECT_LE(c.Information, outLength);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(system.data());
  c.Buffer.assign(bytes, bytes + std::max(inLength, outLength));
  IoFreeIrp(irp);
  return c;
}

// Input and output have the same length here, as the answer overwrites the start of the request in
// the shared buffer.
Completed Hw(BoardExtension* board, ULONG code, const LumoHwAccess& a) {
  return Send(board, code, &a, sizeof a, sizeof a);
}
// The answer is the first DWORD of the buffer. After a refused request those bytes need not be an
// answer, so callers check the status first.
DWORD AnswerOf(const Completed& c) {
  DWORD v;
  std::memcpy(&v, c.Buffer.data(), sizeof v);
  return v;
}

class Requests : public ::testing::Test {
 protected:
  explicit Requests(BoardPreset preset = BoardPreset::TarnPlus) : bench(preset) {
    ULONG event = 0;
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start is recorded here and the test body still runs.
    EXPECT_EQ(bench.ColdStart(&event), STATUS_SUCCESS);
  }
  BoardExtension* X() { return bench.Ext(); }
  Bench bench;
};

// The limits are tested one byte below each: a hardware access needs 20 bytes in and 4 out, and
// the PCI settings need 64 in the direction they travel. A code the handler does not know gets a
// different status, so the two refusals can be told apart.
TEST_F(Requests, ShortBuffersAreRefusedAndCompleted) {
  const LumoHwAccess a{};
  for (ULONG code : {IOCTL_LUMO_MODIFY_BRIDGE_REG, IOCTL_LUMO_READ_GUEST, IOCTL_LUMO_WRITE_GUEST, IOCTL_LUMO_READ_I2C,
                     IOCTL_LUMO_WRITE_I2C}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Send(X(), code, &a, 19, 4).Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(X(), code, &a, 20, 3).Status, STATUS_INVALID_PARAMETER);
  }
  const LumoPciSettings s{};
  EXPECT_EQ(Send(X(), IOCTL_LUMO_GET_PCI_SETTINGS, nullptr, 0, 63).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Send(X(), IOCTL_LUMO_SET_PCI_SETTINGS, &s, 63, 0).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Send(X(), IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, 4).Status, STATUS_NOT_SUPPORTED);
}

TEST_F(Requests, BridgeRegisterReadModifyWriteAnswersTheValueReadBack) {
  Vexil_WriteReg(X(), VEXIL_GUEST_TIMING, 0x0000F0F5);
  LumoHwAccess a{};
  a.Register = VEXIL_GUEST_TIMING;
  // The mask picks the bits to replace: 0xF0F5 keeps its upper byte 0xF0 and takes 0x33 below,
  // which gives 0xF033. The answer is compared with the same number because it is read back after
  // the write.
  a.Mask = 0x000000FF;
  a.Value = 0x00000033;
  Completed c = Hw(X(), IOCTL_LUMO_MODIFY_BRIDGE_REG, a);
  ASSERT_EQ(c.Status, STATUS_SUCCESS);
  EXPECT_EQ(c.Information, 4u);
  EXPECT_EQ(bench.Bridge().Stored(VEXIL_GUEST_TIMING), 0x0000F033u);
  EXPECT_EQ(AnswerOf(c), 0x0000F033u);
}

TEST_F(Requests, BridgeOffsetsOutsideTheWindowOrOffTheRegisterGridTouchNothing) {
  // The window as mapped decides, not the bridge's nominal size.
  const ULONG mapped = X()->RegisterLength;
  ASSERT_GE(mapped, 0x200u);
  X()->RegisterLength = 0x200;
  // 0x200 is the first offset past the shortened window. 0x1FE, 0x12E and 0x2 lie inside it but
  // are not multiples of 4. 0xFFFFFFFC is aligned, but adding 4 to it wraps to 0 in 32 bits, so a
  // check on the end of the access alone would let it through.
  for (ULONG offset : {0x200u, 0x1FEu, 0x1000u, 0x0FFFu, 0x12Eu, 0x2u, 0xFFFFFFFCu, 0x80000000u}) {
    SCOPED_TRACE(offset);
    const size_t writes = bench.Bridge().Writes().Size();
    LumoHwAccess a{};
    a.Register = offset;
    a.Mask = 0xFFFFFFFF;
    a.Value = 0x12345678;
    Completed c = Hw(X(), IOCTL_LUMO_MODIFY_BRIDGE_REG, a);
    EXPECT_EQ(c.Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.Information, 0u);
    EXPECT_EQ(bench.Bridge().Writes().Size(), writes);
  }
  LumoHwAccess last{};
  // 0x1FC + 4 is exactly 0x200, so the register ends where the window ends. The zero mask makes
  // this an access that replaces no bits.
  last.Register = 0x1FC;  // the last register of the window is still one
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_MODIFY_BRIDGE_REG, last).Status, STATUS_SUCCESS);
  // The bench goes on to be torn down with this extension, so it gets back the length it was
  // mapped with.
  X()->RegisterLength = mapped;
}

TEST_F(Requests, GuestAccessNeedsSelectorZeroAndReportsTheBus) {
  SimBoard::GuestConstant& guest5 = bench.Board().Guest5();
  guest5.SetValue(0x5A);
  LumoHwAccess a{};
  a.Address = 5;
  a.Register = 3;
  Completed read = Hw(X(), IOCTL_LUMO_READ_GUEST, a);
  ASSERT_EQ(read.Status, STATUS_SUCCESS);
  EXPECT_EQ(read.Information, 4u);
  EXPECT_EQ(AnswerOf(read), 0x5Au);

  a.Value = 0x77;
  Completed write = Hw(X(), IOCTL_LUMO_WRITE_GUEST, a);
  ASSERT_EQ(write.Status, STATUS_SUCCESS);
  // A write has no data to return, so its answer reports the bus instead: 0 when the device
  // answered, 1 when it did not.
  EXPECT_EQ(AnswerOf(write), 0u);
  ASSERT_FALSE(guest5.Writes().Entries().empty());
  EXPECT_EQ(guest5.Writes().Entries().back().Value, 0x77u);

  const size_t writes = guest5.Writes().Size();
  // A selector other than 0 is refused for both directions before the bus is used, which the
  // unchanged write count shows.
  a.Selector = 1;
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_WRITE_GUEST, a).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_READ_GUEST, a).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(guest5.Writes().Size(), writes);

  // A device that does not answer: the write says so in its answer, the read fails.
  guest5.SetPresent(false);
  // Back to 0, so that the silent device is the only possible reason for the results below.
  a.Selector = 0;
  Completed timedOut = Hw(X(), IOCTL_LUMO_WRITE_GUEST, a);
  EXPECT_EQ(timedOut.Status, STATUS_SUCCESS);
  EXPECT_EQ(AnswerOf(timedOut), 1u);
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_READ_GUEST, a).Status, STATUS_UNSUCCESSFUL);
}

TEST_F(Requests, I2cRegistersOfEightAndSixteenBitsAndTheAnswerMask) {
  SimBoard::Adv7176& adv = *bench.Board().Adv();
  const DWORD address = adv.Address();
  // The fields are, in order, address, register, selector, mask and value. For a write the mask
  // chooses the width: the 8-bit constant sends one byte, 0xFFFF sends two.
  LumoHwAccess w{address, 0x0A, 0, LUMO_HW_I2C_8BIT, 0x3C};
  Completed c = Hw(X(), IOCTL_LUMO_WRITE_I2C, w);
  ASSERT_EQ(c.Status, STATUS_SUCCESS);
  EXPECT_EQ(AnswerOf(c), 0u);
  EXPECT_EQ(adv.Get(0x0A), 0x3Cu);
  w = {address, 0x0B, 0, 0xFFFF, 0xA7C1};  // 16 bits: high byte first, the chip steps its register
  ASSERT_EQ(Hw(X(), IOCTL_LUMO_WRITE_I2C, w).Status, STATUS_SUCCESS);
  EXPECT_EQ(adv.Get(0x0B), 0xA7u);
  EXPECT_EQ(adv.Get(0x0C), 0xC1u);

  // Only mask 0xFF reads a single byte. Any other mask here reads two, high byte first, and is
  // then applied to the 16 bits. So mask 0x0F at register 0x0A gives 0x3CA7 & 0x0F = 0x07 and not
  // 0x0C from 0x3C alone, and 0xF00F at 0x0B gives 0xA7C1 & 0xF00F = 0xA001.
  struct Case {
    DWORD reg;
    DWORD mask;
    DWORD answer;
  } cases[] = {{0x0A, 0xFF, 0x3C}, {0x0A, 0x0F, 0x07}, {0x0A, 0xFFFF, 0x3CA7}, {0x0B, 0xF00F, 0xA001}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mask);
    Completed r = Hw(X(), IOCTL_LUMO_READ_I2C, LumoHwAccess{address, k.reg, 0, k.mask, 0});
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Information, 4u);
    EXPECT_EQ(AnswerOf(r), k.answer);
  }

  // Nobody at the address: the write answers 1, the read fails.
  Completed nobody = Hw(X(), IOCTL_LUMO_WRITE_I2C, LumoHwAccess{0x40, 0, 0, LUMO_HW_I2C_8BIT, 1});
  EXPECT_EQ(nobody.Status, STATUS_SUCCESS);
  EXPECT_EQ(AnswerOf(nobody), 1u);
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_READ_I2C, LumoHwAccess{0x40, 0, 0, LUMO_HW_I2C_8BIT, 0}).Status, STATUS_UNSUCCESSFUL);
}

TEST_F(Requests, VpxFpRegistersThroughTheSelector) {
  auto* vpx = bench.Board().DecoderAs<SimBoard::Vpx3220>();
  ASSERT_NE(vpx, nullptr);
  const DWORD fp = 0x1A0;
  // A selector other than 0 names an FP register. The request carries address 0 and a write mask
  // of 0, and the full value still arrives, so neither is needed for this kind of write.
  Completed w = Hw(X(), IOCTL_LUMO_WRITE_I2C, LumoHwAccess{0, LUMO_HW_VPX_FP_SUBADDR, fp, 0, 0x0ABC});
  ASSERT_EQ(w.Status, STATUS_SUCCESS);
  EXPECT_EQ(vpx->GetFp(fp), 0x0ABCu);
  // The mask is applied to the value without shifting it: 0x0ABC & 0x00F0 is 0x00B0.
  Completed r = Hw(X(), IOCTL_LUMO_READ_I2C, LumoHwAccess{0, LUMO_HW_VPX_FP_SUBADDR, fp, 0x00F0, 0});
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(AnswerOf(r), 0x00B0u);

  // With a selector the sub-address must be the VPX's.
  const size_t fpWrites = vpx->FpWrites().Size();
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_WRITE_I2C, LumoHwAccess{0, 0x8C, fp, 0, 1}).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_READ_I2C, LumoHwAccess{0, 0x8C, fp, 0xFFFF, 0}).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(vpx->FpWrites().Size(), fpWrites);
  // A busy FP interface fails the request with the decoder's status.
  vpx->SetBusyStuck(true);
  // The status is the same as for a wrong sub-address, so a caller cannot tell a stuck decoder
  // from a malformed request by it.
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_READ_I2C, LumoHwAccess{0, LUMO_HW_VPX_FP_SUBADDR, fp, 0xFFFF, 0}).Status,
            STATUS_INVALID_PARAMETER);
}

class Saa7110Requests : public Requests {
 protected:
  // This preset has the SAA7110 as its decoder, so there is no FP interface for a request to
  // reach.
  Saa7110Requests() : Requests(BoardPreset::Tarn) {}
};

TEST_F(Saa7110Requests, FpAccessIsRefusedWithoutAVpx) {
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_READ_I2C, LumoHwAccess{0, LUMO_HW_VPX_FP_SUBADDR, 0x50, 0xFFFF, 0}).Status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Hw(X(), IOCTL_LUMO_WRITE_I2C, LumoHwAccess{0, LUMO_HW_VPX_FP_SUBADDR, 0x50, 0, 1}).Status,
            STATUS_INVALID_PARAMETER);
}

TEST_F(Requests, PciSettingsAreAnsweredAsStored) {
  // Set in the extension and not in the registry, so finding it in the answer shows that the
  // request reports the values in force.
  X()->PciLatency = 0x20;
  Completed c = Send(X(), IOCTL_LUMO_GET_PCI_SETTINGS, nullptr, 0, 64);
  ASSERT_EQ(c.Status, STATUS_SUCCESS);
  EXPECT_EQ(c.Information, 64u);
  LumoPciSettings s;
  std::memcpy(&s, c.Buffer.data(), sizeof s);
  EXPECT_EQ(s.PciLatency, 0x20u);
  EXPECT_EQ(s.BiosLatency, LUMO_LATENCY_UNKNOWN);
  EXPECT_EQ(s.ThresholdOverlay, LUMO_DEFAULT_OVERLAY_THRESHOLD);
  EXPECT_EQ(s.ThresholdCapFiFo, LUMO_DEFAULT_CAP_THRESHOLD);
  EXPECT_EQ(s.ThresholdPlayFiFo, LUMO_DEFAULT_PLAY_THRESHOLD);
  EXPECT_EQ(s.Flags, 0u);
}

TEST_F(Requests, SettingPciSettingsTakesTheValuesInRangeAndAppliesThemForTheMode) {
  // The mode decides which threshold reaches the bridge: both capture modes use the new capture
  // value 100, play uses 140, and compress writes none.
  struct Case {
    ULONG mode;
    ULONG fifo;  // 0x120 afterwards; 0 = untouched
  } cases[] = {{LUMO_MODE_CAPTURE, 100}, {LUMO_MODE_CAPTURE_FRAME, 100}, {LUMO_MODE_PLAY, 140},
               {LUMO_MODE_COMPRESS, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    X()->Mode = k.mode;
    // Set again on each pass together with the capture threshold and the two registers, because
    // the request changes them. The valid mark is planted to show that it is stripped even though
    // the new overlay value is refused.
    X()->OverlayThreshold = LUMO_REG_VALID | LUMO_DEFAULT_OVERLAY_THRESHOLD << LUMO_OVERLAY_THRESHOLD_SHIFT;
    X()->CapFifoThreshold = LUMO_DEFAULT_CAP_THRESHOLD;
    Vexil_WriteReg(X(), VEXIL_DISP_CONFIG, 0x3F0003FF);
    Vexil_WriteReg(X(), VEXIL_CODE_FIFO_THRESHOLD, 0);
    // Each value is checked on its own: the two out of range are skipped, the others are taken,
    // and the request still succeeds. 151 is just too large for the play threshold, since the next
    // test has 150 accepted.
    LumoPciSettings s{};
    s.PciLatency = 0x40;
    s.ThresholdOverlay = 60;    // out of range
    s.ThresholdCapFiFo = 100;
    s.ThresholdPlayFiFo = 151;  // out of range
    s.Flags = LUMO_PCI_FLAG_APPLY;
    Completed c = Send(X(), IOCTL_LUMO_SET_PCI_SETTINGS, &s, sizeof s, 0);
    ASSERT_EQ(c.Status, STATUS_SUCCESS);
    EXPECT_EQ(c.Information, 0u);
    EXPECT_EQ(X()->OverlayThreshold, 0x08000000u);  // unchanged, valid mark stripped
    EXPECT_EQ(X()->CapFifoThreshold, 100u);
    EXPECT_EQ(X()->PlayFifoThreshold, 140u);
    EXPECT_EQ(X()->PciLatency, 0x40u);
    // Bits 24-30 of 0x018 replaced, the display bit not set by the stripped mark.
    EXPECT_EQ(bench.Bridge().Stored(VEXIL_DISP_CONFIG), 0x080003FFu);
    EXPECT_EQ(bench.Bridge().Stored(VEXIL_CODE_FIFO_THRESHOLD), k.fifo);
  }
  // Nothing was stored without a store flag: the registry holds the start's unmarked values.
  EXPECT_EQ(bench.Registry().Dword(kParams, u"ThresholdCapFiFo"), LUMO_DEFAULT_CAP_THRESHOLD);
}

// The mark is added only to what goes into the registry. With both store flags set, the marked
// form wins.
TEST_F(Requests, SettingPciSettingsStoresThemMarkedOrUnmarked) {
  struct Case {
    DWORD flags;
    DWORD mark;
  } cases[] = {{LUMO_PCI_FLAG_STORE, 0}, {LUMO_PCI_FLAG_STORE_VALID, LUMO_REG_VALID},
               {LUMO_PCI_FLAG_STORE | LUMO_PCI_FLAG_STORE_VALID, LUMO_REG_VALID}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    const ULONG disp = bench.Bridge().Stored(VEXIL_DISP_CONFIG);
    LumoPciSettings s{};
    s.ThresholdOverlay = 12;
    s.ThresholdCapFiFo = 30;
    s.ThresholdPlayFiFo = 150;
    // The latency differs from row to row, so a value left in the registry by the previous pass
    // cannot satisfy the check.
    s.PciLatency = 0x20 + k.flags;
    s.Flags = k.flags;
    ASSERT_EQ(Send(X(), IOCTL_LUMO_SET_PCI_SETTINGS, &s, sizeof s, 0).Status, STATUS_SUCCESS);
    EXPECT_EQ(bench.Registry().Dword(kParams, u"PciLatency"), k.mark | (0x20 + k.flags));  // the new latency
    EXPECT_EQ(bench.Registry().Dword(kParams, u"ThresholdOverlay"), k.mark | 12);
    EXPECT_EQ(bench.Registry().Dword(kParams, u"ThresholdCapFiFo"), k.mark | 30);
    EXPECT_EQ(bench.Registry().Dword(kParams, u"ThresholdPlayFiFo"), k.mark | 150);
    EXPECT_EQ(bench.Bridge().Stored(VEXIL_DISP_CONFIG), disp);  // not applied without flag 4
  }
}

}  // namespace
