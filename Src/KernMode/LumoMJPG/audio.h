// The board's stereo audio codec on guest device 4: detection and calibration at start-up,
// sample format, rate and direction per stream, start and stop in step with the video, the
// FIFO transfers to and from the audio chunks, and the audio-in and audio-out settings. On a
// board whose codec did not answer every operation returns at once with 0.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr ULONG AUDIO_GUEST_DEVICE = 4;
inline constexpr ULONG AUDIO_RING_SIZE = 32768;
inline constexpr ULONG AUDIO_FIFO_TRANSFER = 128;  // bytes per guest string transfer

// Guest registers of the codec.
inline constexpr ULONG AUDIO_GUEST_FIFO = 0;
inline constexpr ULONG AUDIO_GUEST_CONTROL = 1;
inline constexpr ULONG AUDIO_GUEST_ACCESS = 2;
inline constexpr ULONG AUDIO_GUEST_DATA_HIGH = 3;
inline constexpr ULONG AUDIO_GUEST_DATA_LOW = 4;
inline constexpr ULONG AUDIO_GUEST_COUNTER_LOW = 5;
inline constexpr ULONG AUDIO_GUEST_COUNTER_HIGH = 6;

// Control register bits.
inline constexpr UCHAR AUDIO_CONTROL_PLAY = 0x04;
inline constexpr UCHAR AUDIO_CONTROL_STEREO = 0x08;
inline constexpr UCHAR AUDIO_CONTROL_16BIT = 0x10;
inline constexpr UCHAR AUDIO_CONTROL_RUNNING = 0x20;
inline constexpr UCHAR AUDIO_CONTROL_VARIANT_A = 0x80;  // read once at start-up

// Indirect access register bits.
inline constexpr UCHAR AUDIO_ACCESS_NUMBER = 0x1F;
inline constexpr UCHAR AUDIO_ACCESS_BUSY = 0x40;
inline constexpr UCHAR AUDIO_ACCESS_READ = 0x80;
inline constexpr ULONG AUDIO_BUSY_READS = 10000;  // reads of the busy bit before an access fails
inline constexpr ULONG AUDIO_WRITE_ATTEMPTS = 5;

// Codec registers.
inline constexpr ULONG AUDIO_REG_INPUT = 2;      // source, option and gain of both channels
inline constexpr ULONG AUDIO_REG_LOOP_3 = 5;     // loop-through of input 3
inline constexpr ULONG AUDIO_REG_LOOP_1 = 7;     // loop-through of input 1
inline constexpr ULONG AUDIO_REG_OUTPUT = 9;     // output attenuation and mute
inline constexpr ULONG AUDIO_REG_TIMING = 15;
inline constexpr ULONG AUDIO_REG_CLOCK = 16;
inline constexpr ULONG AUDIO_REG_RATE = 17;
inline constexpr ULONG AUDIO_REG_CLOCK_2 = 19;
inline constexpr ULONG AUDIO_REG_FORMAT = 26;
inline constexpr ULONG AUDIO_REG_CHANNELS = 27;
inline constexpr ULONG AUDIO_REG_COMMAND = 28;

// Register 2.
inline constexpr ULONG AUDIO_INPUT_SOURCE_MASK = 0xE0E0;
inline constexpr ULONG AUDIO_INPUT_SOURCE_1 = 0x2020;
inline constexpr ULONG AUDIO_INPUT_SOURCE_2 = 0x4040;
inline constexpr ULONG AUDIO_INPUT_SOURCE_3 = 0x6060;
inline constexpr ULONG AUDIO_INPUT_OPTION = 0x1010;
inline constexpr ULONG AUDIO_INPUT_GAIN_MAX = 15;
// Registers 5, 7 and 9.
inline constexpr ULONG AUDIO_MUTE_BITS = 0x8080;
inline constexpr ULONG AUDIO_REG_SHADOW_DEFAULT = 0x8888;
// Register 9.
inline constexpr ULONG AUDIO_OUTPUT_ATTENUATION_MASK = 0x3F3F;
inline constexpr ULONG AUDIO_OUTPUT_ATTENUATION_MAX = 63;
// Register 27.
inline constexpr ULONG AUDIO_CHANNELS_LOOP = 0x0010;
inline constexpr ULONG AUDIO_CHANNELS_PLAY = 0x0180;

// Results.
inline constexpr ULONG AUDIO_OK = 0;
inline constexpr ULONG AUDIO_FAILED = 1;      // busy codec, refused format or rate
inline constexpr ULONG AUDIO_NO_CODEC = 13;   // the start-up probe found nothing

// Directions of AudioSetup and AudioSetFormat.
inline constexpr ULONG AUDIO_DIRECTION_CAPTURE = 0;
inline constexpr ULONG AUDIO_DIRECTION_PLAY = 2;

// A bound for the start sequence's repeated control write on variant-A codecs.
inline constexpr ULONG AUDIO_CONTROL_WRITE_ATTEMPTS = 100;

ULONG AudioInit(BoardExtension* board);
void AudioDeinit(BoardExtension* board);
ULONG AudioSetup(BoardExtension* board, const LumoModeParams* params, ULONG direction);
ULONG AudioSetFormat(BoardExtension* board, ULONG direction, ULONG channels, ULONG bits);
// `is625Lines`: the video standard is 1, 2 or 4.
ULONG AudioStartHW(BoardExtension* board, BOOLEAN is625Lines);
void AudioTrigger(BoardExtension* board, ULONG state);
void AudioStopHW(BoardExtension* board);
// Applies the audio-in and audio-out groups of the blocks given (NULL: that group is left),
// synchronised with the interrupt routine. Non-zero when any step failed.
ULONG AudioCfg(BoardExtension* board, const LumoModeParams* audioIn, const LumoModeParams* audioOut);
ULONG AudioSetReg(BoardExtension* board, ULONG reg, USHORT value);
// 0 with the value, or 1 (value 0) when the codec stayed busy.
ULONG AudioGetReg(BoardExtension* board, ULONG reg, PUSHORT value);
USHORT AudioGetCCounter(BoardExtension* board);
// Bytes of the codec's sample ring (AUDIO_RING_SIZE until the start-up has measured it).
ULONG AudioRingSize(const BoardExtension* board);
void AudioMuteAnalogOut(BoardExtension* board, BOOLEAN mute);
void AudioAnalogLoopthrough(BoardExtension* board, BOOLEAN path1, BOOLEAN path3);
ULONG AudioSetStrFifo(BoardExtension* board, const UCHAR* chunk, ULONG count);
ULONG AudioGetStrFifo(BoardExtension* board, PUCHAR chunk, ULONG count);
// A guest write to the codec, in the slow guest-bus timing when the codec needs it.
ULONG AudioWriteGuest(BoardExtension* board, ULONG reg, UCHAR value);
// The G.711 mu-law expansion of a code byte.
SHORT AudioMuLawExpand(UCHAR code);
