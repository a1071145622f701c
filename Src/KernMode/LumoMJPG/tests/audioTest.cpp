/*
 * Drives the audio driver functions against a simulated board and checks what reached the codec:
 * register values, the log of register writes, bus timing and bytes played. The driver's own view
 * is read from the Audio area of the board extension, so many tests compare both sides. A stream
 * test goes through a fixed order: build an AudioBoard, which resets the simulated machine, call
 * AudioInit, then Prepare, then AudioStartHW, and after that the trigger, the FIFO transfer or the
 * counter. Codec faults are injected before the call that should meet them. The write logs keep
 * growing for the life of a board, so tests compare sizes or look at the last entries.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Board/AudioCodec.h"
#include "Kernel/KeInterrupt.h"
#include "Kernel/MachineClock.h"
#include "LumoIoctl.h"
#include "Testing/MappedBoard.h"
#include "VexilLOW.h"
#include "audio.h"

namespace {

using SimBoard::AudioCodec;
using Variant = SimBoard::AudioCodec::Variant;

// Builds stream parameters with the derived fields consistent: 44100 Hz, 2 channels and 16 bits
// give a block of 2 * 16 / 8 = 4 bytes and 176400 bytes a second. Nothing is validated here, so
// the refusal test can also ask for 0 or 3 channels.
LumoModeParams Format(DWORD rate, WORD channels, WORD bits) {
  LumoModeParams p{};
  p.AudioFormat.wFormatTag = 1;
  p.AudioFormat.nChannels = channels;
  p.AudioFormat.nSamplesPerSec = rate;
  p.AudioFormat.wBitsPerSample = bits;
  p.AudioFormat.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  p.AudioFormat.nAvgBytesPerSec = rate * p.AudioFormat.nBlockAlign;
  p.CaptureAudioChunkSize = 8192;
  return p;
}

// Volume and balance run from 0 to 8191, with 4096 as the centre; larger values are passed on
// unchanged so that the driver's own limiting can be tested.
LumoModeParams AudioIn(DWORD input, DWORD volume, DWORD balance, DWORD flags = 0) {
  LumoModeParams p{};
  p.AudioInput = input;
  p.AudioInVolume = volume;
  p.AudioInBalance = balance;
  p.AudioInFlags = flags;
  return p;
}

LumoModeParams AudioOut(DWORD volume, DWORD balance, DWORD flags = 0) {
  LumoModeParams p{};
  p.AudioOutVolume = volume;
  p.AudioOutBalance = balance;
  p.AudioOutFlags = flags;
  return p;
}

class AudioBoard {
 public:
  // The comma expression makes the machine reset run before the board is built, since the board
  // must come up on a fresh machine. Because of that reset, only one AudioBoard should be alive at
  // a time; tests that need several give each its own scope or loop pass. The variant and presence
  // are set here, ahead of the probe in AudioInit.
  explicit AudioBoard(Variant variant, bool present = true)
      : mapped_((Machine::ResetForTest(), std::make_unique<LumoTesting::MappedBoard>(SimBoard::BoardPreset::TarnPlus))) {
    Codec().SetVariant(variant);
    Codec().SetPresent(present);
  }
  BoardExtension* Ext() { return mapped_->Ext(); }
  AudioCodec& Codec() { return *Board().Audio(); }
  SimBoard::LumoBoard& Board() { return mapped_->Board(); }
  LumoTesting::MappedBoard& Mapped() { return *mapped_; }
  // Guest cycles to the codec's slot since the last call.
  size_t CodecCyclesSinceMark() {
    // Recounts the whole cycle log on each call and subtracts the previous total. A call whose
    // result is ignored therefore just moves the mark.
    size_t n = 0;
    for (const auto& c : Board().Guest().Cycles()) n += c.Device == AudioCodec::kDevice;
    const size_t since = n - mark_;
    mark_ = n;
    return since;
  }
  // The codec set up for a stream the mode code has prepared.
  void Prepare(DWORD mode, DWORD state, const LumoModeParams& format, ULONG direction) {
    // A failed ASSERT returns from this helper only, not from the calling test. Mode and State
    // then keep their old values and the test carries on, so look for this failure first when a
    // later start is refused.
    ASSERT_EQ(AudioSetup(Ext(), &format, direction), AUDIO_OK);
    Ext()->Audio.Mode = mode;
    Ext()->Audio.State = state;
  }

 private:
  std::unique_ptr<LumoTesting::MappedBoard> mapped_;
  size_t mark_ = 0;
};

class AudioTest : public ::testing::TestWithParam<Variant> {};

TEST_P(AudioTest, InitFindsAndCalibratesTheCodec) {
  AudioBoard b(GetParam());
  // The elapsed time is measured on the simulated clock, so the settling delays can be checked
  // against a full second.
  const Machine::Time start = Machine::Peek();
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  EXPECT_GE(Machine::Peek() - start, 1000 * Machine::kMillisecond);  // two settling times
  const AudioArea& a = b.Ext()->Audio;
  const bool variantA = GetParam() == Variant::A;
  EXPECT_EQ(a.Present, 1u);
  EXPECT_EQ(a.VariantA, variantA ? 1u : 0u);
  EXPECT_EQ(a.SlowTiming, variantA ? 1u : 0u);
  EXPECT_EQ(a.RingSize, 32768u);
  EXPECT_EQ(a.Mode, LUMO_MODE_NONE);
  EXPECT_EQ(a.State, LUMO_AUDIO_NONE);
  EXPECT_EQ(b.Codec().Register(26), 0xF0);
  EXPECT_EQ(b.Codec().Register(28), 0x4000);
  EXPECT_EQ(b.Codec().Register(2), 0x2020);
  // Loop-through of input 1 on, input 3 off.
  EXPECT_EQ(b.Codec().Register(7), 0x0808);
  EXPECT_EQ(b.Codec().Register(5), 0x8888);
  EXPECT_TRUE(b.Codec().Register(27) & AUDIO_CHANNELS_LOOP);
  // The probe runs in the slow timing; a variant-A codec keeps it for every later write.
  const auto writes = b.Codec().GuestWrites();
  // At least one write must follow the four probe writes, or the loop below would never check the
  // timing that variant B changes to.
  ASSERT_GT(writes.size(), 4u);
  for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i].Timing, i < 4 || variantA ? 9 : 5) << i;
  // The stored timing is 5 for both variants, although variant A's codec writes all went out with
  // 9. The slow timing must therefore not be left behind in the bridge after an access.
  EXPECT_EQ(b.Board().GetBridge().Stored(VEXIL_GUEST_TIMING) & 0xF, 5u);
}

TEST_P(AudioTest, SetupProgramsTheFormatTable) {
  struct Case {
    ULONG direction;
    WORD bits, channels;
    int reg27;  // -1: untouched
    USHORT reg26;
    // In these rows the value is a sum of flags: 0x10 for 16 bits, 0x08 for stereo and 0x04 for
    // playback. Playing 16-bit stereo gives 0x10 + 0x08 + 0x04 = 0x1C, and capturing 8-bit mono
    // gives 0.
    UCHAR control;
  } cases[] = {
      {AUDIO_DIRECTION_CAPTURE, 8, 1, 0x92, 0xE0, 0x00},
      {AUDIO_DIRECTION_CAPTURE, 8, 2, 0x93, 0xF0, 0x08},
      {AUDIO_DIRECTION_CAPTURE, 16, 1, 0x92, 0xE5, 0x10},
      {AUDIO_DIRECTION_CAPTURE, 16, 2, 0x93, static_cast<USHORT>(GetParam() == Variant::A ? 0xF5 : 0xF9), 0x18},
      {AUDIO_DIRECTION_PLAY, 8, 1, -1, 0x40F0, 0x04},
      {AUDIO_DIRECTION_PLAY, 8, 2, -1, 0xF0, 0x0C},
      {AUDIO_DIRECTION_PLAY, 16, 1, -1, 0x45F0, 0x14},
      {AUDIO_DIRECTION_PLAY, 16, 2, -1, 0x05F0, 0x1C},
  };
  AudioBoard b(GetParam());
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  // All rows run on one board without a new AudioInit, so each set-up must fully replace the one
  // before it. Register 27 is the exception: playback rows expect it to keep the value left by the
  // last capture row.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.bits << "/" << c.channels);
    const USHORT before27 = b.Codec().Register(27);
    const LumoModeParams p = Format(22050, c.channels, c.bits);
    ASSERT_EQ(AudioSetup(b.Ext(), &p, c.direction), AUDIO_OK);
    EXPECT_EQ(b.Codec().Register(27), c.reg27 < 0 ? before27 : c.reg27);
    EXPECT_EQ(b.Codec().Register(26), c.reg26);
    EXPECT_EQ(b.Codec().Control(), c.control);
    EXPECT_EQ(b.Codec().Register(15), 0x0505);
    EXPECT_EQ(b.Codec().Register(17), 22050);
    const auto pulses = b.Codec().RegisterWrites().At(28);
    // Guards the size() - 2 index below, which would wrap round to a huge number on a shorter log.
    ASSERT_GE(pulses.size(), 2u);
    const bool capture = c.direction == AUDIO_DIRECTION_CAPTURE;
    // The last two writes to register 28 form a pulse: bit 8 is set and then cleared, as in 0x5900
    // followed by 0x5800. Checking only the final value would miss a pulse that never happened.
    EXPECT_EQ(pulses[pulses.size() - 2].Value, capture ? 0x5900u : 0x4900u);
    EXPECT_EQ(pulses.back().Value, capture ? 0x5800u : 0x4800u);
    EXPECT_EQ(b.Ext()->Audio.Bits16, c.bits == 16 ? 1u : 0u);
    EXPECT_EQ(b.Ext()->Audio.Stereo, c.channels == 2 ? 1u : 0u);
    EXPECT_EQ(b.Ext()->Audio.Rate, 22050u);
  }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, AudioTest, testing::Values(Variant::A, Variant::B),
                         [](const testing::TestParamInfo<Variant>& i) { return i.param == Variant::A ? "A" : "B"; });

TEST(Audio, RefusedFormatsAndRates) {
  AudioBoard b(Variant::A);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  // Each entry breaks one rule and is otherwise acceptable: two unsupported rates, then 3
  // channels, 24 bits and 0 channels.
  const LumoModeParams refused[] = {Format(32000, 2, 16), Format(8000, 1, 8), Format(44100, 3, 16),
                                    Format(44100, 2, 24), Format(44100, 0, 16)};
  for (const LumoModeParams& p : refused) EXPECT_EQ(AudioSetup(b.Ext(), &p, AUDIO_DIRECTION_CAPTURE), AUDIO_FAILED);
  const LumoModeParams fine = Format(48000, 2, 16);
  EXPECT_EQ(AudioSetup(b.Ext(), &fine, 1), AUDIO_FAILED);  // no such direction
  EXPECT_EQ(AudioSetFormat(b.Ext(), 3, 2, 16), AUDIO_FAILED);
}

TEST(Audio, NoCodecAnswersEverythingWithZeroAndLeavesTheSlotAlone) {
  AudioBoard b(Variant::A, false);
  EXPECT_EQ(AudioInit(b.Ext()), AUDIO_NO_CODEC);
  EXPECT_EQ(b.Ext()->Audio.Present, 0u);
  // Moves the mark past the cycles that AudioInit spent looking for the codec, so that the count
  // at the end covers only the calls below.
  b.CodecCyclesSinceMark();
  const LumoModeParams f = Format(44100, 2, 16);
  const LumoModeParams in = AudioIn(1, 4096, 4096), out = AudioOut(4096, 4096);
  UCHAR chunk[256] = {};
  EXPECT_EQ(AudioSetup(b.Ext(), &f, AUDIO_DIRECTION_CAPTURE), AUDIO_OK);
  // These arguments would be refused with a codec fitted. Getting AUDIO_OK shows that the check
  // for a codec comes before the check of the arguments.
  EXPECT_EQ(AudioSetFormat(b.Ext(), 9, 9, 9), AUDIO_OK);
  EXPECT_EQ(AudioStartHW(b.Ext(), TRUE), AUDIO_OK);
  AudioTrigger(b.Ext(), LUMO_AUDIO_CAPTURE_STARTED);
  EXPECT_EQ(AudioCfg(b.Ext(), &in, &out), AUDIO_OK);
  EXPECT_EQ(AudioGetCCounter(b.Ext()), 0);
  EXPECT_EQ(AudioGetStrFifo(b.Ext(), chunk, sizeof chunk), AUDIO_OK);
  EXPECT_EQ(AudioSetStrFifo(b.Ext(), chunk, sizeof chunk), AUDIO_OK);
  AudioMuteAnalogOut(b.Ext(), TRUE);
  AudioAnalogLoopthrough(b.Ext(), TRUE, TRUE);
  AudioStopHW(b.Ext());
  AudioDeinit(b.Ext());
  EXPECT_EQ(b.CodecCyclesSinceMark(), 0u);
  EXPECT_EQ(b.Ext()->Audio.Started, 0u);
}

TEST(Audio, BusyCodecFailsTheAccessAndTheStartUp) {
  AudioBoard b(Variant::B);
  b.Codec().SetBusyReads(AudioCodec::kBusyForever);
  // A codec that is there but stays busy gives AUDIO_FAILED, while an absent one gives
  // AUDIO_NO_CODEC. Present ends up 0 in both cases.
  EXPECT_EQ(AudioInit(b.Ext()), AUDIO_FAILED);
  EXPECT_EQ(b.Ext()->Audio.Present, 0u);
  EXPECT_EQ(AudioSetReg(b.Ext(), 9, 0x1234), AUDIO_FAILED);
  // Starts from a nonzero value to prove that a failed read stores 0 instead of leaving the
  // caller's variable as it was.
  USHORT value = 0xFFFF;
  EXPECT_EQ(AudioGetReg(b.Ext(), 9, &value), AUDIO_FAILED);
  EXPECT_EQ(value, 0);
}

TEST(Audio, AWriteThatNeverReadsBackIsTriedFiveTimesAndStillSucceeds) {
  AudioBoard b(Variant::B);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  // Register 19 now never reads back as the 0xC020 written below, which forces the retries.
  // Register 16 reads back correctly and needs a single write. Both exact counts also depend on
  // AudioInit not writing to these two registers.
  b.Codec().SetStuckRegister(19, 0x0001);
  EXPECT_EQ(AudioSetReg(b.Ext(), 19, 0xC020), AUDIO_OK);
  EXPECT_EQ(b.Codec().RegisterWrites().At(19).size(), 5u);
  EXPECT_EQ(AudioSetReg(b.Ext(), 16, 0xC020), AUDIO_OK);
  EXPECT_EQ(b.Codec().RegisterWrites().At(16).size(), 1u);
}

TEST(Audio, StartLocksTheClockToTheVideo) {
  struct Case {
    DWORD rate;
    BOOLEAN is625;
    // In these rows 0x80 marks 625 lines, 0x20 marks the 44100 Hz family, and the low bits hold
    // the divisor from 44100 less one. For 11025 Hz with 625 lines: 44100 / 11025 - 1 = 3, so
    // 0xC000 + 0x80 + 0x20 + 3 = 0xC0A3.
    USHORT clock;
  } cases[] = {
      {11025, FALSE, 0xC023}, {11025, TRUE, 0xC0A3}, {22050, FALSE, 0xC021},
      {44100, TRUE, 0xC0A0},  {48000, TRUE, 0xC080}, {48000, FALSE, 0xC000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.is625 ? " 625" : " 525"));
    AudioBoard b(Variant::B);
    ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
    b.Prepare(LUMO_MODE_CAPTURE, LUMO_AUDIO_CAPTURE_READY, Format(c.rate, 2, 16), AUDIO_DIRECTION_CAPTURE);
    ASSERT_EQ(AudioStartHW(b.Ext(), c.is625), AUDIO_OK);
    EXPECT_EQ(b.Codec().Register(16), c.clock);
    EXPECT_EQ(b.Codec().Register(19), c.clock);
    EXPECT_EQ(b.Codec().Register(15), 0x0A0A);
    // A capture set-up waits for the trigger before it runs; its output is muted meanwhile.
    EXPECT_FALSE(b.Codec().Running());
    EXPECT_EQ(b.Codec().Register(9) & AUDIO_MUTE_BITS, AUDIO_MUTE_BITS);
    // Started records that AudioStartHW succeeded, not that samples are flowing: it is 1 here
    // while the codec is still stopped.
    EXPECT_EQ(b.Ext()->Audio.Started, 1u);
  }
}

TEST(Audio, StartRefusalsAndRepeats) {
  AudioBoard b(Variant::A);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  EXPECT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_FAILED);  // audio state 0x15: nothing set up
  b.Prepare(LUMO_MODE_CAPTURE, 0, Format(44100, 2, 16), AUDIO_DIRECTION_CAPTURE);
  ASSERT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_OK);
  // State 0 runs free of the video and starts at once.
  EXPECT_EQ(b.Codec().Register(16), 0xFF);
  EXPECT_EQ(b.Codec().Register(19), 0xFF);
  EXPECT_EQ(b.Codec().Register(15), 0x0505);
  EXPECT_TRUE(b.Codec().Running());
  // A second start must return success without touching the codec, so the log size is compared
  // rather than register values, which a repeated write would leave the same.
  const size_t writes = b.Codec().RegisterWrites().Size();
  EXPECT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_OK);  // already started
  EXPECT_EQ(b.Codec().RegisterWrites().Size(), writes);
}

TEST(Audio, VariantAStartRepeatsTheControlWriteWithinABound) {
  {
    AudioBoard b(Variant::A);
    ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
    // In this state AudioStartHW sets the codec running itself, without waiting for AudioTrigger
    // as the READY states do. That makes it the path where lost control writes matter.
    b.Prepare(LUMO_MODE_CAPTURE, LUMO_AUDIO_CAPTURE_STARTED, Format(44100, 2, 16), AUDIO_DIRECTION_CAPTURE);
    b.Codec().DropControlWrites(3);
    EXPECT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_OK);
    EXPECT_TRUE(b.Codec().Running());
  }
  {
    AudioBoard b(Variant::A);
    ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
    b.Prepare(LUMO_MODE_CAPTURE, LUMO_AUDIO_CAPTURE_STARTED, Format(44100, 2, 16), AUDIO_DIRECTION_CAPTURE);
    // Far more lost writes than the driver will repeat, so the start has to give up instead of
    // looping for ever. Afterwards neither Started nor the running bit in the Control copy may
    // claim a running stream.
    b.Codec().DropControlWrites(1000000);
    EXPECT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_FAILED);
    EXPECT_EQ(b.Ext()->Audio.Started, 0u);
    EXPECT_EQ(b.Ext()->Audio.Control & AUDIO_CONTROL_RUNNING, 0u);
  }
}

TEST(Audio, TriggerStartsAPreparedStreamOnce) {
  AudioBoard b(Variant::B);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  // Reg9 is the driver's copy of the wanted output setting. It is set before the start because the
  // start mutes the codec's register 9, and the trigger later brings this value back.
  b.Ext()->Audio.Reg9 = 0x0505;  // unmuted output, as the audio-out settings leave it
  b.Prepare(LUMO_MODE_PLAY, LUMO_AUDIO_PLAY_READY, Format(44100, 2, 16), AUDIO_DIRECTION_PLAY);
  ASSERT_EQ(AudioStartHW(b.Ext(), TRUE), AUDIO_OK);
  EXPECT_FALSE(b.Codec().Running());
  EXPECT_EQ(b.Codec().Register(27), 0x180);
  EXPECT_EQ(b.Codec().Register(5), 0x8888);
  // AudioInit left register 7 at 0x0808 with input 1 looped through; by the time playback has been
  // started, that loop must be off.
  EXPECT_EQ(b.Codec().Register(7), 0x8888);
  AudioTrigger(b.Ext(), LUMO_AUDIO_RUNNING);
  EXPECT_TRUE(b.Codec().Running());
  EXPECT_EQ(b.Ext()->Audio.State, LUMO_AUDIO_RUNNING);
  EXPECT_EQ(b.Codec().Register(9), 0x0505);
  const size_t writes = b.Codec().RegisterWrites().Size();
  AudioTrigger(b.Ext(), LUMO_AUDIO_RUNNING);  // already running: nothing to do
  EXPECT_EQ(b.Codec().RegisterWrites().Size(), writes);

  AudioStopHW(b.Ext());
  EXPECT_FALSE(b.Codec().Running());
  EXPECT_EQ(b.Codec().Register(9) & AUDIO_MUTE_BITS, AUDIO_MUTE_BITS);
  EXPECT_EQ(b.Ext()->Audio.Started, 0u);
  AudioDeinit(b.Ext());
  EXPECT_EQ(b.Codec().RegisterWrites().At(28).back().Value, 0xC400u);
}

TEST(Audio, InputGainAndOutputAttenuationFollowVolumeAndBalance) {
  struct Case {
    DWORD volume, balance;
    // Gain and attenuation run in opposite directions: full volume is gain 0xF but attenuation 0,
    // and silence is gain 0 but attenuation 0x3F. At half volume the expected gain fits 4096 * 15
    // / 8191 = 7.5, cut to 7.
    USHORT gain;         // register 2 bits 8-11 left, 0-3 right
    USHORT attenuation;  // register 9 bits 8-13 left, 0-5 right
  } cases[] = {
      {8191, 8191, 0x000F, 0x3F00},  // balance fully right
      {8191, 0, 0x0F00, 0x003F},     // fully left
      {8191, 4096, 0x0F0F, 0x0000},
      {4096, 4096, 0x0707, 0x0808},  // the output's neutral point lies above half scale
      {0, 4096, 0x0000, 0x3F3F},
      {0xFFFFFFFF, 0xFFFFFFFF, 0x000F, 0x3F00},  // out of range: taken as the maximum
  };
  AudioBoard b(Variant::B);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.volume << "/" << c.balance);
    const LumoModeParams in = AudioIn(1, c.volume, c.balance), out = AudioOut(c.volume, c.balance);
    ASSERT_EQ(AudioCfg(b.Ext(), &in, &out), AUDIO_OK);
    EXPECT_EQ(b.Codec().Register(2), 0x2020 | c.gain);
    EXPECT_EQ(b.Codec().Register(9), (0x8888 & ~0x3F3F & ~AUDIO_MUTE_BITS) | c.attenuation);
    // The settings are stored as the caller gave them. In the last row InVolume stays 0xFFFFFFFF
    // even though the registers were computed from the maximum.
    EXPECT_EQ(b.Ext()->Audio.InVolume, c.volume);
    EXPECT_EQ(b.Ext()->Audio.OutBalance, c.balance);
  }
}

TEST(Audio, InputSourceOptionAndLoopThrough) {
  AudioBoard b(Variant::B);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  // Volume 0 keeps the gain bits clear, so register 2 shows only the source and option bits:
  // 0x6060 | 0x1010 = 0x7070. A null output pointer leaves the output settings out of the call.
  LumoModeParams in = AudioIn(3, 0, 4096, LUMO_AIN_FLAG_LOOP | LUMO_AIN_FLAG_OPTION);
  ASSERT_EQ(AudioCfg(b.Ext(), &in, nullptr), AUDIO_OK);
  EXPECT_EQ(b.Codec().Register(2), 0x6060 | 0x1010);
  EXPECT_EQ(b.Codec().Register(5), 0x0808);  // input 3 looped through
  EXPECT_EQ(b.Codec().Register(7), 0x8888);
  EXPECT_EQ(b.Ext()->Audio.Input, 3u);

  in = AudioIn(1, 0, 4096, LUMO_AIN_FLAG_SOURCE2);
  ASSERT_EQ(AudioCfg(b.Ext(), &in, nullptr), AUDIO_OK);
  EXPECT_EQ(b.Codec().Register(2), 0x4040);
  // Without the loop flag both loop registers return to 0x8888, which also undoes the loop-through
  // of input 3 set by the previous call.
  EXPECT_EQ(b.Codec().Register(5), 0x8888);
  EXPECT_EQ(b.Codec().Register(7), 0x8888);
  EXPECT_FALSE(b.Codec().Register(27) & AUDIO_CHANNELS_LOOP);

  const USHORT before = b.Codec().Register(2);
  in = AudioIn(2, 8191, 4096);
  // Input 2 is refused, and register 2 must keep its old value rather than end up with part of the
  // new setting.
  EXPECT_NE(AudioCfg(b.Ext(), &in, nullptr), AUDIO_OK);
  EXPECT_EQ(b.Codec().Register(2), before);
  const LumoModeParams muted = AudioOut(8191, 4096, LUMO_AOUT_FLAG_MUTE);
  EXPECT_NE(AudioCfg(b.Ext(), &in, &muted), AUDIO_OK);  // the output still applied
  EXPECT_EQ(b.Codec().Register(9) & AUDIO_MUTE_BITS, AUDIO_MUTE_BITS);
}

// The test needs a connected interrupt object for the driver to lock on, not a working handler;
// returning FALSE tells the kernel that the interrupt was not ours.
BOOLEAN ClaimNothing(PKINTERRUPT, PVOID) { return FALSE; }

TEST(Audio, SettingsRunUnderTheInterruptLock) {
  AudioBoard b(Variant::A);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  constexpr KIRQL kBoardIrql = 10;
  ASSERT_EQ(IoConnectInterrupt(&b.Ext()->InterruptObject, ClaimNothing, nullptr, nullptr, b.Mapped().Line().Vector(),
                               kBoardIrql, kBoardIrql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  int outside = 0, inside = 0;
  // The observer looks only at the bridge register that carries codec accesses and sorts each
  // write by whether the current thread holds the interrupt lock. Requiring inside to be above
  // zero keeps the test from passing when no write was seen at all.
  b.Board().GetBridge().AddWriteObserver([&](uint32_t offset, uint32_t) {
    if (offset != VEXIL_POST_OFFICE) return;
    (Machine::InterruptLockHeldByCurrentThread() ? inside : outside)++;
  });
  const LumoModeParams in = AudioIn(1, 8191, 4096), out = AudioOut(8191, 4096);
  EXPECT_EQ(AudioCfg(b.Ext(), &in, &out), AUDIO_OK);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  IoDisconnectInterrupt(b.Ext()->InterruptObject);
}

TEST(Audio, MuLawExpansion) {
  struct Case {
    // Mu-law codes are stored inverted, with the top bit set for positive samples. 0xEF inverts to
    // 0x10, which is segment 1 with step 0: (132 << 1) - 132 = 132. Both 0xFF and 0x7F mean zero.
    UCHAR code;
    SHORT sample;
  } cases[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xEF, 132}, {0x6F, -132}};
  for (const Case& c : cases) EXPECT_EQ(AudioMuLawExpand(c.code), c.sample) << int(c.code);
}

// Little-endian 16-bit sample `index` of a buffer.
int16_t SampleAt(const std::vector<UCHAR>& buffer, size_t index) {
  // The bytes are joined as an int, and the cast restores the sign: 0x84 then 0x82 gives 0x8284,
  // or 33412, which becomes -32124.
  return static_cast<int16_t>(buffer[2 * index] | buffer[2 * index + 1] << 8);
}

TEST(Audio, CaptureReadsTheToneAndDropsTheStrayByte) {
  for (Variant variant : {Variant::A, Variant::B}) {
    SCOPED_TRACE(variant == Variant::A ? "A" : "B");
    AudioBoard b(variant);
    ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
    b.Prepare(LUMO_MODE_CAPTURE, 0, Format(44100, 2, 16), AUDIO_DIRECTION_CAPTURE);
    ASSERT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_OK);
    // The capture start pulses register 28; a variant-A codec then sends one byte too many.
    ASSERT_EQ(AudioSetReg(b.Ext(), 28, 0x5800), AUDIO_OK);
    // Asks the driver to drop one byte at the next read. On variant A this removes the extra byte;
    // otherwise each sample would be put together from halves of two neighbours. Variant B sends
    // no extra byte, so its request must stay unused, as the last check shows.
    b.Ext()->Audio.Discard = 1;

    std::vector<UCHAR> chunk(1000);  // not a multiple of the transfer size
    ASSERT_EQ(AudioGetStrFifo(b.Ext(), chunk.data(), static_cast<ULONG>(chunk.size())), AUDIO_OK);
    for (size_t frame = 0; frame < chunk.size() / 4; ++frame) {
      const int16_t left = AudioCodec::ToneSample(frame, 0, 44100);
      const int16_t right = AudioCodec::ToneSample(frame, 1, 44100);
      ASSERT_EQ(SampleAt(chunk, 2 * frame), left) << frame;
      // The left channel is exact on both variants, but variant B's right channel has been through
      // mu-law. Its allowed error grows with the sample: at 1600 it is 1600 / 16 + 8 = 108.
      if (variant == Variant::A) {
        ASSERT_EQ(SampleAt(chunk, 2 * frame + 1), right) << frame;
      } else {
        // Mu-law keeps about five significant bits.
        ASSERT_LE(std::abs(SampleAt(chunk, 2 * frame + 1) - right), std::abs(right) / 16 + 8) << frame;
      }
    }
    EXPECT_EQ(b.Ext()->Audio.Discard, variant == Variant::A ? 0u : 1u);
  }
}

TEST(Audio, CaptureOfEightBitMonoIsUnswapped) {
  AudioBoard b(Variant::A);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  b.Prepare(LUMO_MODE_CAPTURE, 0, Format(11025, 1, 8), AUDIO_DIRECTION_CAPTURE);
  ASSERT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_OK);
  std::vector<UCHAR> chunk(300);
  ASSERT_EQ(AudioGetStrFifo(b.Ext(), chunk.data(), static_cast<ULONG>(chunk.size())), AUDIO_OK);
  // Eight-bit samples are unsigned with silence at 128, so a tone sample of -256 becomes -1 + 128
  // = 127. Byte order matters here because swapped pairs would put neighbouring samples in the
  // wrong places.
  for (size_t i = 0; i < chunk.size(); ++i)
    ASSERT_EQ(chunk[i], static_cast<UCHAR>((AudioCodec::ToneSample(i, 0, 11025) >> 8) + 128)) << i;
}

TEST(Audio, PlaybackDataReachesTheFifoHighByteFirstInTheSlowTiming) {
  AudioBoard b(Variant::A);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  b.Prepare(LUMO_MODE_PLAY, LUMO_AUDIO_PLAY_READY, Format(44100, 2, 16), AUDIO_DIRECTION_PLAY);
  std::vector<UCHAR> chunk(300);
  // The values wrap after 255, but the two bytes of a pair always differ, so a missing swap cannot
  // go unnoticed. The first pair 0, 1 must be played as 1, 0.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<UCHAR>(i);
  ASSERT_EQ(AudioSetStrFifo(b.Ext(), chunk.data(), static_cast<ULONG>(chunk.size())), AUDIO_OK);
  const std::vector<uint8_t> played = b.Codec().Played();
  ASSERT_EQ(played.size(), chunk.size());
  for (size_t i = 0; i < chunk.size(); i += 2) {
    EXPECT_EQ(played[i], chunk[i + 1]);
    EXPECT_EQ(played[i + 1], chunk[i]);
  }
  // Each byte takes its own guest write, and all of them must use variant A's slow timing, not
  // just the register accesses around them.
  size_t fifoWrites = 0;
  for (const auto& w : b.Codec().GuestWrites()) {
    if (w.Register != AUDIO_GUEST_FIFO) continue;
    ++fifoWrites;
    EXPECT_EQ(w.Timing, 9);
  }
  EXPECT_EQ(fifoWrites, chunk.size());
}

TEST(Audio, AFailedFifoTransferStopsTheChunk) {
  AudioBoard b(Variant::B);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  b.Prepare(LUMO_MODE_PLAY, LUMO_AUDIO_PLAY_READY, Format(44100, 1, 8), AUDIO_DIRECTION_PLAY);
  std::vector<UCHAR> chunk(512, 0x11);
  // The codec's slot stops answering only after the set-up, so the failure falls on the data
  // transfer itself. The slot is then switched back on to show that a failed chunk does not block
  // later transfers.
  b.Board().Guest().SetSilent(AudioCodec::kDevice, true);
  EXPECT_NE(AudioSetStrFifo(b.Ext(), chunk.data(), static_cast<ULONG>(chunk.size())), AUDIO_OK);
  b.Board().Guest().SetSilent(AudioCodec::kDevice, false);
  EXPECT_TRUE(b.Codec().Played().empty());
  EXPECT_EQ(AudioGetStrFifo(b.Ext(), chunk.data(), 4), AUDIO_OK);
  b.Board().Guest().SetSilent(AudioCodec::kDevice, true);
  EXPECT_EQ(AudioGetStrFifo(b.Ext(), chunk.data(), 4), AUDIO_FAILED);
}

TEST(Audio, SampleCounterRunsAtTheByteRateOverItsRing) {
  AudioBoard b(Variant::B);
  ASSERT_EQ(AudioInit(b.Ext()), AUDIO_OK);
  b.Prepare(LUMO_MODE_CAPTURE, 0, Format(44100, 2, 16), AUDIO_DIRECTION_CAPTURE);
  ASSERT_EQ(AudioStartHW(b.Ext(), FALSE), AUDIO_OK);
  const USHORT first = AudioGetCCounter(b.Ext());
  Machine::Stall(100 * Machine::kMillisecond);  // 17640 bytes at 176400 bytes a second
  const USHORT second = AudioGetCCounter(b.Ext());
  // Adding the ring size before the remainder keeps the distance right when the counter wraps
  // between the two reads. It works only for gaps shorter than one ring, and 17640 bytes is well
  // below the 32768 that AudioInit reports.
  const ULONG advanced = (second - first + AUDIO_RING_SIZE) % AUDIO_RING_SIZE;
  EXPECT_GE(advanced, 17640u);
  EXPECT_LT(advanced, 17640u + 200u);  // the counter reads themselves take a little time
  Machine::Stall(100 * Machine::kMillisecond);
  const ULONG third = AudioGetCCounter(b.Ext());
  EXPECT_LT(third, AUDIO_RING_SIZE);
  // After two waits the counter has moved about 35280 bytes, which is 2512 past the end of a
  // 32768-byte ring. This relies on the first read coming soon after the start, while the counter
  // is still low.
  EXPECT_LT(third, second);  // wrapped round the ring
}

}  // namespace
