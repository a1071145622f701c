/*
 * Runs the audio codec behind the bridge's guest bus: probe and calibration, format and rate,
 * start and stop, volumes and FIFO transfers. Codec registers are reached indirectly, through a
 * pair of data bytes and an access byte with a busy bit, while board->Audio keeps shadows of the
 * registers that are changed bit by bit. AudioInit comes first, then AudioSetup, AudioStartHW and,
 * for the ready states, AudioTrigger. Without a codec the set-up, start and transfer calls return
 * success at once, so callers need no separate case.
 */
#include "audio.h"

#include <algorithm>

#include "Kernel/Wdm.h"
#include "Scaler.h"
#include "Sync.h"
#include "VexilLOW.h"

namespace {

constexpr ULONG kStartupGuestTiming = 0xF5;
constexpr ULONG kStartupProbeDevice = 5;  // read once before the codec is probed
constexpr UCHAR kProbeHigh = 0x55;
constexpr UCHAR kProbeLow = 0xAA;
constexpr ULONG kGuestTimingMask = 0x0F;
constexpr ULONG kGuestTimingSlow = 9;
constexpr ULONG kGuestTimingNormal = 5;
constexpr ULONG kSettleMs = 500;

// Command register values.
constexpr USHORT kCalibrateFormat = 0x00F0;
constexpr USHORT kCalibrate = 0x4000;
constexpr USHORT kShutDown = 0xC400;
// Each pulse pair sets bit 8 of the command and then clears it.
constexpr USHORT kCapturePulse[2] = {0x5900, 0x5800};
constexpr USHORT kPlayPulse[2] = {0x4900, 0x4800};
constexpr USHORT kTimingNormal = 0x0505;
constexpr USHORT kTimingCapture = 0x0A0A;
constexpr USHORT kClockFree = 0x00FF;
constexpr USHORT kClock625 = 0xC0A0;
constexpr USHORT kClock525 = 0xC020;
constexpr USHORT kClockQuarter = 0x0003;
constexpr USHORT kClockHalf = 0x0001;
constexpr USHORT kClock48kMask = 0xFF80;

constexpr ULONG kLevelMax = LUMO_AUDIO_LEVEL_MAX;
constexpr ULONG kBalanceCentre = LUMO_AUDIO_BALANCE_CENTRE;
constexpr ULONG kOutputCentre = 7159;  // the neutral output volume on the attenuation scale

// A combination of direction, width and channels that has no row is refused by AudioSetFormat.
// Play rows leave the channels register alone; AudioStartHW writes it when the mode is play.
struct FormatRow {
  ULONG Direction, Bits, Channels;
  LONG Channels27;  // -1: not written
  USHORT Format26;
  UCHAR Control;
};
constexpr FormatRow kFormats[] = {
    {AUDIO_DIRECTION_CAPTURE, 8, 1, 0x92, 0x00E0, 0x00},
    {AUDIO_DIRECTION_CAPTURE, 8, 2, 0x93, 0x00F0, 0x08},
    {AUDIO_DIRECTION_CAPTURE, 16, 1, 0x92, 0x00E5, 0x10},
    {AUDIO_DIRECTION_CAPTURE, 16, 2, 0x93, 0x00F5, 0x18},
    {AUDIO_DIRECTION_PLAY, 8, 1, -1, 0x40F0, 0x04},
    {AUDIO_DIRECTION_PLAY, 8, 2, -1, 0x00F0, 0x0C},
    {AUDIO_DIRECTION_PLAY, 16, 1, -1, 0x45F0, 0x14},
    {AUDIO_DIRECTION_PLAY, 16, 2, -1, 0x05F0, 0x1C},
};
// Replaces the table's 0x00F5 on variant-B codecs; AudioGetStrFifo then has to expand the right
// channel.
constexpr USHORT kFormat16StereoVariantB = 0x00F9;

bool HasCodec(const BoardExtension* board) { return board->Audio.Present != 0; }

// The start-up and shut-down settling time, on a kernel timer (passive level only).
void WaitTimer(ULONG milliseconds) {
  KTIMER timer;
  KeInitializeTimer(&timer);
  LARGE_INTEGER due;
  // A negative due time is relative and counts 100 ns units: 500 ms gives -5,000,000.
  due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
  KeSetTimer(&timer, due, nullptr);
  // The timer lives in this stack frame, so the wait has no time-out and is not alertable:
  // returning early would leave a queued timer in memory that is reused.
  KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
}

void SlowTiming(BoardExtension* board, bool on) {
  // The flag is set while AudioInit probes and stays set for variant A. The low four timing bits
  // go to 9 for a transfer and back to 5 afterwards, so the calls must come in pairs.
  if (!board->Audio.SlowTiming) return;
  Vexil_ModifyReg(board, VEXIL_GUEST_TIMING, kGuestTimingMask, on ? kGuestTimingSlow : kGuestTimingNormal);
}

UCHAR ReadGuest(BoardExtension* board, ULONG reg) { return Vexil_ReadGuest(board, AUDIO_GUEST_DEVICE, reg); }

bool WaitNotBusy(BoardExtension* board) {
  // The limit is a number of reads, so a codec stuck at busy yields false and does not hang the
  // caller.
  for (ULONG i = 0; i < AUDIO_BUSY_READS; ++i)
    if (!(ReadGuest(board, AUDIO_GUEST_ACCESS) & AUDIO_ACCESS_BUSY)) return true;
  return false;
}

// A write that is read back and made once more when the codec shows another value.
ULONG SetRegVerified(BoardExtension* board, ULONG reg, USHORT value) {
  ULONG result = AudioSetReg(board, reg, value);
  USHORT back = 0;
  AudioGetReg(board, reg, &back);
  // AudioGetReg leaves 0 when it fails, so a failed read-back of a non-zero value also leads to
  // the second write. Failures of both writes are combined in the result.
  if (back != value) result |= AudioSetReg(board, reg, value);
  return result;
}

void WriteControl(BoardExtension* board) { AudioWriteGuest(board, AUDIO_GUEST_CONTROL, static_cast<UCHAR>(board->Audio.Control)); }

void RunningOn(BoardExtension* board) {
  board->Audio.Control |= AUDIO_CONTROL_RUNNING;
  WriteControl(board);
}

// Variant-A codecs can miss the control write that starts them: repeat it until it reads back.
bool RunningOnConfirmed(BoardExtension* board) {
  RunningOn(board);
  // RunningOn has made the first write, so the count starts at 1. The read after the loop judges
  // the last repeat.
  for (ULONG i = 1; i < AUDIO_CONTROL_WRITE_ATTEMPTS; ++i) {
    if (ReadGuest(board, AUDIO_GUEST_CONTROL) == static_cast<UCHAR>(board->Audio.Control)) return true;
    WriteControl(board);
  }
  return ReadGuest(board, AUDIO_GUEST_CONTROL) == static_cast<UCHAR>(board->Audio.Control);
}

void FreeRunningClock(BoardExtension* board) {
  AudioSetReg(board, AUDIO_REG_CLOCK, kClockFree);
  AudioSetReg(board, AUDIO_REG_CLOCK_2, kClockFree);
  AudioSetReg(board, AUDIO_REG_TIMING, kTimingNormal);
}

// The clock word locked to the video, by the current rate; false for a rate it has none for.
bool VideoClockWord(ULONG rate, BOOLEAN is625Lines, USHORT* word) {
  // With 525 lines, 22050 Hz gives 0xC020 | 0x0001 = 0xC021, and 48000 Hz clears the low seven
  // bits to give 0xC000. The other rates are matched by windows around the nominal value, such as
  // 9923 to 12126 for 11025.
  USHORT clock = is625Lines ? kClock625 : kClock525;
  if (rate >= 9923 && rate <= 12126)
    clock |= kClockQuarter;
  else if (rate >= 19846 && rate <= 24254)
    clock |= kClockHalf;
  else if (rate >= 39691 && rate <= 46304)
    ;
  else if (rate == 48000)
    clock &= kClock48kMask;
  else
    return false;
  *word = clock;
  return true;
}

void PlayOutputOn(BoardExtension* board) {
  SetRegVerified(board, AUDIO_REG_CHANNELS, AUDIO_CHANNELS_PLAY);
  // Reg9 carries the mute bits too, so an output that was muted stays muted here.
  SetRegVerified(board, AUDIO_REG_OUTPUT, static_cast<USHORT>(board->Audio.Reg9));
}

bool RateSupported(ULONG rate) { return rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000; }

// A volume split into left and right levels by a balance around its centre.
void BalanceLevels(ULONG volume, ULONG balance, ULONG* left, ULONG* right) {
  // Moving the balance lowers one side and keeps the other: a balance of 1.25 times the centre
  // takes a quarter off the left level and leaves the right at the full volume.
  volume = std::min(volume, kLevelMax);
  balance = std::min(balance, kLevelMax);
  *left = balance > kBalanceCentre ? volume - volume * (balance - kBalanceCentre) / kBalanceCentre : volume;
  *right = balance < kBalanceCentre ? volume - volume * (kBalanceCentre - balance) / kBalanceCentre : volume;
}

ULONG ApplyAudioIn(BoardExtension* board, const LumoModeParams* params) {
  AudioArea& audio = board->Audio;
  ULONG source;
  // An input without a source is refused before a shadow or a register has changed.
  switch (params->AudioInput) {
    case LUMO_AUDIO_INPUT_1: source = AUDIO_INPUT_SOURCE_1; break;
    case LUMO_AUDIO_INPUT_3: source = AUDIO_INPUT_SOURCE_3; break;
    default: return AUDIO_FAILED;
  }
  audio.Input = params->AudioInput;
  const bool loop = (params->AudioInFlags & LUMO_AIN_FLAG_LOOP) != 0;
  // The loop flag opens the analogue path of the selected input and closes the other one; without
  // the flag both are closed.
  AudioAnalogLoopthrough(board, loop && audio.Input == LUMO_AUDIO_INPUT_1, loop && audio.Input == LUMO_AUDIO_INPUT_3);

  ULONG reg = (audio.Reg2 & ~AUDIO_INPUT_SOURCE_MASK) | source;
  reg = (params->AudioInFlags & LUMO_AIN_FLAG_OPTION) ? reg | AUDIO_INPUT_OPTION : reg & ~AUDIO_INPUT_OPTION;
  // This flag overrides the source chosen by the switch, while audio.Input keeps the requested
  // input.
  if (params->AudioInFlags & LUMO_AIN_FLAG_SOURCE2) reg = (reg & ~AUDIO_INPUT_SOURCE_MASK) | AUDIO_INPUT_SOURCE_2;
  ULONG left, right;
  BalanceLevels(params->AudioInVolume, params->AudioInBalance, &left, &right);
  // The left gain goes to the high byte and the right gain to the low byte, each scaled so that
  // kLevelMax becomes AUDIO_INPUT_GAIN_MAX.
  reg = (reg & ~0x0F0Fu) | (left * AUDIO_INPUT_GAIN_MAX / kLevelMax) << 8 | right * AUDIO_INPUT_GAIN_MAX / kLevelMax;
  audio.Reg2 = reg;
  audio.InVolume = params->AudioInVolume;
  audio.InBalance = params->AudioInBalance;
  return SetRegVerified(board, AUDIO_REG_INPUT, static_cast<USHORT>(reg));
}

ULONG ApplyAudioOut(BoardExtension* board, const LumoModeParams* params) {
  AudioArea& audio = board->Audio;
  ULONG reg = (params->AudioOutFlags & LUMO_AOUT_FLAG_MUTE) ? audio.Reg9 | AUDIO_MUTE_BITS : audio.Reg9 & ~AUDIO_MUTE_BITS;
  const ULONG level = Scale(params->AudioOutVolume, 0, kLevelMax, kBalanceCentre, 0, kLevelMax, kOutputCentre);
  ULONG left, right;
  BalanceLevels(level, params->AudioOutBalance, &left, &right);
  const ULONG max = AUDIO_OUTPUT_ATTENUATION_MAX;
  // The register holds attenuation, so the level is turned round: full level gives 0, silence
  // gives AUDIO_OUTPUT_ATTENUATION_MAX. Left is the high byte, right the low byte.
  reg = (reg & ~AUDIO_OUTPUT_ATTENUATION_MASK) | (max - left * max / kLevelMax) << 8 | (max - right * max / kLevelMax);
  audio.Reg9 = reg;
  audio.OutVolume = params->AudioOutVolume;
  audio.OutBalance = params->AudioOutBalance;
  return SetRegVerified(board, AUDIO_REG_OUTPUT, static_cast<USHORT>(reg));
}

// Carries one AudioCfg request into the synchronized callback and its result back out. A null In
// or Out leaves that direction untouched.
struct AudioCfgContext {
  BoardExtension* Board;
  const LumoModeParams* In;
  const LumoModeParams* Out;
  ULONG Result;
};

BOOLEAN AudioCfgSynchronized(PVOID context) {
  auto* c = static_cast<AudioCfgContext*>(context);
  // Both directions are attempted even if one fails; the failure shows in the combined Result, not
  // in the return value.
  c->Result = (c->In ? ApplyAudioIn(c->Board, c->In) : AUDIO_OK) | (c->Out ? ApplyAudioOut(c->Board, c->Out) : AUDIO_OK);
  return TRUE;
}

}  // namespace

ULONG AudioWriteGuest(BoardExtension* board, ULONG reg, UCHAR value) {
  SlowTiming(board, true);
  const ULONG result = Vexil_WriteGuest(board, AUDIO_GUEST_DEVICE, reg, value);
  SlowTiming(board, false);
  return result;
}

ULONG AudioGetReg(BoardExtension* board, ULONG reg, PUSHORT value) {
  *value = 0;
  // The output is already 0 at this point, so a caller that ignores the failure still reads a
  // defined value.
  if (!WaitNotBusy(board)) return AUDIO_FAILED;
  // Writing the register number together with the busy and read bits starts the fetch. The data
  // bytes are valid once busy has cleared.
  AudioWriteGuest(board, AUDIO_GUEST_ACCESS, static_cast<UCHAR>((reg & AUDIO_ACCESS_NUMBER) | AUDIO_ACCESS_BUSY | AUDIO_ACCESS_READ));
  if (!WaitNotBusy(board)) return AUDIO_FAILED;
  *value = static_cast<USHORT>(ReadGuest(board, AUDIO_GUEST_DATA_HIGH) << 8 | ReadGuest(board, AUDIO_GUEST_DATA_LOW));
  return AUDIO_OK;
}

ULONG AudioSetReg(BoardExtension* board, ULONG reg, USHORT value) {
  for (ULONG attempt = 0; attempt < AUDIO_WRITE_ATTEMPTS; ++attempt) {
    // A codec that stays busy is the one failure this function reports.
    if (!WaitNotBusy(board)) return AUDIO_FAILED;
    // Both data bytes must be in place before the access byte, since that write starts the
    // transfer into the register.
    AudioWriteGuest(board, AUDIO_GUEST_DATA_HIGH, static_cast<UCHAR>(value >> 8));
    AudioWriteGuest(board, AUDIO_GUEST_DATA_LOW, static_cast<UCHAR>(value));
    AudioWriteGuest(board, AUDIO_GUEST_ACCESS, static_cast<UCHAR>((reg & AUDIO_ACCESS_NUMBER) | AUDIO_ACCESS_BUSY));
    USHORT back = 0;
    AudioGetReg(board, reg, &back);
    if (back == value) return AUDIO_OK;
  }
  // Some codec registers do not read back what was written; the write itself went through.
  return AUDIO_OK;
}

ULONG AudioInit(BoardExtension* board) {
  AudioArea& audio = board->Audio;
  audio = AudioArea{};
  Vexil_WriteReg(board, VEXIL_GUEST_TIMING, kStartupGuestTiming);
  (void)Vexil_ReadGuest(board, kStartupProbeDevice, 0);
  WaitTimer(kSettleMs);
  // Slow timing is used until the variant is known, so that the probe also suits a variant-A
  // codec.
  audio.SlowTiming = 1;

  AudioWriteGuest(board, AUDIO_GUEST_DATA_HIGH, kProbeHigh);
  AudioWriteGuest(board, AUDIO_GUEST_DATA_HIGH, kProbeHigh);
  AudioWriteGuest(board, AUDIO_GUEST_DATA_LOW, kProbeLow);
  AudioWriteGuest(board, AUDIO_GUEST_DATA_LOW, kProbeLow);
  // On a mismatch Present is still 0 from the reset above, which turns the later calls that test
  // HasCodec into no-ops.
  if (ReadGuest(board, AUDIO_GUEST_DATA_HIGH) != kProbeHigh || ReadGuest(board, AUDIO_GUEST_DATA_LOW) != kProbeLow) {
    audio.SlowTiming = 0;
    return AUDIO_NO_CODEC;
  }
  audio.VariantA = (ReadGuest(board, AUDIO_GUEST_CONTROL) & AUDIO_CONTROL_VARIANT_A) != 0;
  // Every guest write has put the normal timing back, so dropping the flag here leaves the timing
  // register at its normal value.
  if (!audio.VariantA) audio.SlowTiming = 0;
  audio.RingSize = AUDIO_RING_SIZE;
  audio.Present = 1;

  // The calibrate command is skipped when the format register could not be written.
  const ULONG calibration = AudioSetReg(board, AUDIO_REG_FORMAT, kCalibrateFormat) != AUDIO_OK ||
                                    AudioSetReg(board, AUDIO_REG_COMMAND, kCalibrate) != AUDIO_OK
                                ? AUDIO_FAILED
                                : AUDIO_OK;
  // The set-up continues after a failed calibration, but with Present at 0 the loop-through call
  // below returns at once.
  if (calibration != AUDIO_OK) audio.Present = 0;
  WaitTimer(kSettleMs);
  audio.Started = 0;

  audio.Reg2 = AUDIO_INPUT_SOURCE_1;
  // The shadows need their start values before AudioAnalogLoopthrough, which changes just the mute
  // bits in Reg7 and Reg5 and writes the rest as it stands.
  audio.Reg5 = audio.Reg7 = audio.Reg9 = AUDIO_REG_SHADOW_DEFAULT;
  AudioSetReg(board, AUDIO_REG_INPUT, static_cast<USHORT>(audio.Reg2));
  audio.Input = LUMO_AUDIO_INPUT_1;
  AudioAnalogLoopthrough(board, TRUE, FALSE);
  audio.Mode = LUMO_MODE_NONE;
  // AudioStartHW refuses this state and AudioTrigger ignores it, so State has to be set to another
  // value before the first start.
  audio.State = LUMO_AUDIO_NONE;
  return calibration;
}

void AudioDeinit(BoardExtension* board) {
  if (!HasCodec(board)) return;
  AudioStopHW(board);
  // AudioStopHW returns early when nothing was started, so the output is muted here in either case
  // before the codec shuts down.
  AudioMuteAnalogOut(board, TRUE);
  AudioSetReg(board, AUDIO_REG_COMMAND, kShutDown);
  WaitTimer(kSettleMs);
}

ULONG AudioSetFormat(BoardExtension* board, ULONG direction, ULONG channels, ULONG bits) {
  if (!HasCodec(board)) return AUDIO_OK;
  const FormatRow* row = std::find_if(std::begin(kFormats), std::end(kFormats), [&](const FormatRow& r) {
    return r.Direction == direction && r.Bits == bits && r.Channels == channels;
  });
  if (row == std::end(kFormats)) return AUDIO_FAILED;
  AudioArea& audio = board->Audio;
  ULONG result = AUDIO_OK;
  if (row->Channels27 >= 0) result |= AudioSetReg(board, AUDIO_REG_CHANNELS, static_cast<USHORT>(row->Channels27));
  USHORT format = row->Format26;
  if (direction == AUDIO_DIRECTION_CAPTURE && bits == 16 && channels == 2 && !audio.VariantA) format = kFormat16StereoVariantB;
  result |= AudioSetReg(board, AUDIO_REG_FORMAT, format);
  audio.Bits16 = bits == 16;
  audio.Stereo = channels == 2;
  // The control shadow is replaced, not merged, so the format has to be set before RunningOn adds
  // the running bit.
  audio.Control = row->Control;
  WriteControl(board);
  return result;
}

ULONG AudioSetup(BoardExtension* board, const LumoModeParams* params, ULONG direction) {
  if (!HasCodec(board)) return AUDIO_OK;
  const WAVEFORMATEX& format = params->AudioFormat;
  const ULONG rate = format.nSamplesPerSec;
  // Checked before the hardware is touched. Each accepted rate fits the 16-bit rate register and
  // has a clock word in VideoClockWord.
  if (!RateSupported(rate)) return AUDIO_FAILED;
  if (AudioSetFormat(board, direction, format.nChannels, format.wBitsPerSample) != AUDIO_OK) return AUDIO_FAILED;
  const USHORT* pulse = direction == AUDIO_DIRECTION_CAPTURE ? kCapturePulse : kPlayPulse;
  ULONG result = AudioSetReg(board, AUDIO_REG_COMMAND, pulse[0]);
  result |= AudioSetReg(board, AUDIO_REG_COMMAND, pulse[1]);
  result |= AudioSetReg(board, AUDIO_REG_TIMING, kTimingNormal);
  result |= AudioSetReg(board, AUDIO_REG_RATE, static_cast<USHORT>(rate));
  AudioArea& audio = board->Audio;
  // Kept for AudioStartHW, which derives the video-locked clock from this rate.
  audio.Rate = rate;
  audio.Format = format;
  audio.CaptureChunkSize = params->CaptureAudioChunkSize;
  return result;
}

ULONG AudioStartHW(BoardExtension* board, BOOLEAN is625Lines) {
  AudioArea& audio = board->Audio;
  if (!HasCodec(board)) {
    audio.Started = 0;
    return AUDIO_OK;
  }
  if (audio.State == LUMO_AUDIO_NONE) return AUDIO_FAILED;
  // A second start is harmless: it succeeds without writing to the codec.
  if (audio.Started) return AUDIO_OK;

  // State 0 runs on the free clock; the other states lock the codec to the video and so need a
  // rate that has a clock word.
  if (audio.State != 0) {
    USHORT clock;
    if (!VideoClockWord(audio.Rate, is625Lines, &clock)) return AUDIO_FAILED;
    AudioSetReg(board, AUDIO_REG_CLOCK, clock);
    AudioSetReg(board, AUDIO_REG_CLOCK_2, clock);
    const bool playing = audio.State == LUMO_AUDIO_PLAY_READY || audio.State == LUMO_AUDIO_RUNNING;
    AudioSetReg(board, AUDIO_REG_TIMING, playing ? kTimingNormal : kTimingCapture);
  } else {
    FreeRunningClock(board);
  }

  if (audio.Mode != LUMO_MODE_PLAY) {
    AudioMuteAnalogOut(board, TRUE);
    AudioSetReg(board, AUDIO_REG_LOOP_3, static_cast<USHORT>(audio.Reg5));
    AudioSetReg(board, AUDIO_REG_LOOP_1, static_cast<USHORT>(audio.Reg7));
  } else {
    SetRegVerified(board, AUDIO_REG_CHANNELS, AUDIO_CHANNELS_PLAY);
    // Playback writes the default to both loop registers but leaves Reg5 and Reg7 unchanged, so
    // the next start in another mode brings the loop paths back as they were.
    AudioSetReg(board, AUDIO_REG_LOOP_3, AUDIO_REG_SHADOW_DEFAULT);
    AudioSetReg(board, AUDIO_REG_LOOP_1, AUDIO_REG_SHADOW_DEFAULT);
    SetRegVerified(board, AUDIO_REG_OUTPUT, static_cast<USHORT>(audio.Reg9));
  }

  // States 1 and 3 wait for AudioTrigger to set the running bit.
  const bool streaming = audio.State == LUMO_AUDIO_CAPTURE_STARTED || audio.State == LUMO_AUDIO_RUNNING;
  if (audio.State == 0 || streaming) {
    if (streaming && audio.VariantA) {
      if (!RunningOnConfirmed(board)) {
        // Taken out of the shadow again, because AudioTrigger reads this bit to decide whether the
        // codec already runs. Started stays 0, so the start can be repeated.
        audio.Control &= ~static_cast<ULONG>(AUDIO_CONTROL_RUNNING);
        return AUDIO_FAILED;
      }
    } else {
      RunningOn(board);
    }
  }
  audio.Started = 1;
  return AUDIO_OK;
}

void AudioTrigger(BoardExtension* board, ULONG state) {
  AudioArea& audio = board->Audio;
  if (!HasCodec(board) || audio.State == LUMO_AUDIO_NONE) return;
  // Stored even before the codec is started, so that AudioStartHW finds the new state. If the
  // running bit is already set, the state is all that changes.
  audio.State = state;
  if (!audio.Started || (audio.Control & AUDIO_CONTROL_RUNNING)) return;
  if (state != LUMO_AUDIO_CAPTURE_STARTED && state != LUMO_AUDIO_RUNNING) {
    // A state that does not stream gives up the video-locked clock before the codec is set
    // running.
    FreeRunningClock(board);
    RunningOn(board);
    return;
  }
  RunningOn(board);
  if (audio.Mode == LUMO_MODE_PLAY) PlayOutputOn(board);
}

void AudioStopHW(BoardExtension* board) {
  AudioArea& audio = board->Audio;
  if (!HasCodec(board) || !audio.Started) return;
  audio.Control &= ~static_cast<ULONG>(AUDIO_CONTROL_RUNNING);
  WriteControl(board);
  // The mute bits stay in Reg9, so a later play start writes a muted output until AudioCfg without
  // the mute flag, or AudioMuteAnalogOut with FALSE, clears them.
  AudioMuteAnalogOut(board, TRUE);
  audio.Started = 0;
}

ULONG AudioCfg(BoardExtension* board, const LumoModeParams* audioIn, const LumoModeParams* audioOut) {
  if (!HasCodec(board)) return AUDIO_OK;
  // The context is on this stack and Result is read straight after the call, so the callback must
  // have finished when SyncExecute returns.
  AudioCfgContext context{board, audioIn, audioOut, AUDIO_OK};
  SyncExecute(board, AudioCfgSynchronized, &context);
  return context.Result;
}

ULONG AudioRingSize(const BoardExtension* board) {
  // RingSize is 0 until AudioInit has found a codec; callers get the default size until then.
  return board->Audio.RingSize ? board->Audio.RingSize : AUDIO_RING_SIZE;
}

USHORT AudioGetCCounter(BoardExtension* board) {
  if (!HasCodec(board)) return 0;
  // If the counter goes from 0x12FF to 0x1300 between the first two reads, they give 0x12 and
  // 0x00. The second high byte, 0x13, differs, so the second pair is returned and not the false
  // 0x1200.
  const UCHAR high1 = ReadGuest(board, AUDIO_GUEST_COUNTER_HIGH);
  const UCHAR low1 = ReadGuest(board, AUDIO_GUEST_COUNTER_LOW);
  const UCHAR high2 = ReadGuest(board, AUDIO_GUEST_COUNTER_HIGH);
  const UCHAR low2 = ReadGuest(board, AUDIO_GUEST_COUNTER_LOW);
  // The counter runs while it is read: a high byte that changed between the two reads means
  // the first low byte belongs to either; the second pair was read after the carry.
  return high1 == high2 ? static_cast<USHORT>(high1 << 8 | low1) : static_cast<USHORT>(high2 << 8 | low2);
}

void AudioMuteAnalogOut(BoardExtension* board, BOOLEAN mute) {
  if (!HasCodec(board)) return;
  AudioArea& audio = board->Audio;
  // The change is made in the shadow, so the attenuation set by AudioCfg survives muting and
  // unmuting.
  audio.Reg9 = mute ? audio.Reg9 | AUDIO_MUTE_BITS : audio.Reg9 & ~AUDIO_MUTE_BITS;
  SetRegVerified(board, AUDIO_REG_OUTPUT, static_cast<USHORT>(audio.Reg9));
}

void AudioAnalogLoopthrough(BoardExtension* board, BOOLEAN path1, BOOLEAN path3) {
  if (!HasCodec(board)) return;
  AudioArea& audio = board->Audio;
  USHORT channels = 0;
  // One loop bit serves both paths, so it stays set while either is open. When the read fails the
  // channels register is left alone, but the two path registers are still written.
  if (AudioGetReg(board, AUDIO_REG_CHANNELS, &channels) == AUDIO_OK) {
    channels = (path1 || path3) ? channels | AUDIO_CHANNELS_LOOP : channels & ~AUDIO_CHANNELS_LOOP;
    AudioSetReg(board, AUDIO_REG_CHANNELS, channels);
  }
  // A path is opened by clearing its mute bits and closed by setting them; its other bits are
  // kept.
  audio.Reg7 = path1 ? audio.Reg7 & ~AUDIO_MUTE_BITS : audio.Reg7 | AUDIO_MUTE_BITS;
  AudioSetReg(board, AUDIO_REG_LOOP_1, static_cast<USHORT>(audio.Reg7));
  audio.Reg5 = path3 ? audio.Reg5 & ~AUDIO_MUTE_BITS : audio.Reg5 | AUDIO_MUTE_BITS;
  AudioSetReg(board, AUDIO_REG_LOOP_3, static_cast<USHORT>(audio.Reg5));
}

ULONG AudioSetStrFifo(BoardExtension* board, const UCHAR* chunk, ULONG count) {
  if (!HasCodec(board)) return AUDIO_OK;
  for (ULONG done = 0; done < count; done += AUDIO_FIFO_TRANSFER) {
    // The last transfer is shortened to what is left, and a count of 0 makes no transfer.
    const ULONG n = std::min(AUDIO_FIFO_TRANSFER, count - done);
    SlowTiming(board, true);
    const ULONG result = board->Audio.Bits16 ? Vexil_WriteStringGuestSwap(board, AUDIO_GUEST_DEVICE, AUDIO_GUEST_FIFO, chunk + done, n)
                                             : Vexil_WriteStringGuest(board, AUDIO_GUEST_DEVICE, AUDIO_GUEST_FIFO, chunk + done, n);
    // Restored before the result is tested, so a failed transfer does not leave the bus in slow
    // timing.
    SlowTiming(board, false);
    if (result != 0) return result;  // the rest of the chunk would land out of place
  }
  return AUDIO_OK;
}

SHORT AudioMuLawExpand(UCHAR code) {
  // Mu-law codes are stored inverted. 0xFF gives t = 0, magnitude 0x84 and sample 0. 0x80 gives t
  // = 0x7F, so (0x78 + 0x84) << 7 = 32256, less 132 is 32124; 0x00 gives -32124.
  const ULONG t = static_cast<UCHAR>(~code);
  const ULONG magnitude = ((((t & 0x0F) << 3) + 0x84) << ((t >> 4) & 7)) & 0xFFFF;
  return static_cast<SHORT>((t & 0x80) ? 0x84 - static_cast<LONG>(magnitude) : static_cast<LONG>(magnitude) - 0x84);
}

ULONG AudioGetStrFifo(BoardExtension* board, PUCHAR chunk, ULONG count) {
  if (!HasCodec(board)) return AUDIO_OK;
  AudioArea& audio = board->Audio;
  // One byte is read and dropped, once for each time the flag is set. An empty request does not
  // use the flag up.
  if (audio.VariantA && audio.Discard && count) {
    (void)ReadGuest(board, AUDIO_GUEST_FIFO);
    audio.Discard = 0;
  }
  for (ULONG done = 0; done < count; done += AUDIO_FIFO_TRANSFER) {
    const ULONG n = std::min(AUDIO_FIFO_TRANSFER, count - done);
    const ULONG result = audio.Bits16 ? Vexil_ReadStringGuestSwap(board, AUDIO_GUEST_DEVICE, AUDIO_GUEST_FIFO, chunk + done, n)
                                      : Vexil_ReadStringGuest(board, AUDIO_GUEST_DEVICE, AUDIO_GUEST_FIFO, chunk + done, n);
    // The chunk is then partly filled, and the mu-law step below has not run on it.
    if (result != 0) return AUDIO_FAILED;
  }
  // A variant-B codec in 16-bit stereo sends the right channel as a mu-law code in the high byte.
  if (!audio.VariantA && audio.Bits16 && audio.Stereo) {
    // The chunk must begin on a frame boundary: bytes 0-1 are left, 2-3 right. A code of 0x80 in
    // byte 3 becomes 32124 = 0x7D7C, stored as 0x7C, 0x7D. An incomplete frame at the end is left
    // as read.
    for (ULONG frame = 0; frame + 4 <= count; frame += 4) {
      const USHORT sample = static_cast<USHORT>(AudioMuLawExpand(chunk[frame + 3]));
      chunk[frame + 2] = static_cast<UCHAR>(sample);
      chunk[frame + 3] = static_cast<UCHAR>(sample >> 8);
    }
  }
  return AUDIO_OK;
}
