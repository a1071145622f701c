// The audio codec's part of the device extension.
#pragma once

#include "Win/MmReg.h"
#include "Win/WinTypes.h"

struct AudioArea {
  ULONG Present;     // 1 after a successful start-up; every audio call answers 0 without it
  ULONG VariantA;    // bit 7 of the control register read 1 at start-up
  ULONG SlowTiming;  // guest writes to the codec run with the slow guest-bus timing
  ULONG Started;     // between AudioStartHW and AudioStopHW
  ULONG Discard;     // the next FIFO read drops one byte first (set by the interrupt path)
  // Sample format.
  ULONG Bits16;
  ULONG Stereo;
  ULONG Control;   // shadow of the control register
  ULONG Rate;      // Hz
  ULONG RingSize;  // bytes of the codec's sample ring, over which the sample counter runs
  WAVEFORMATEX Format;        // the audio-format group of the last set-up
  ULONG CaptureChunkSize;
  // Shadows of codec registers 2 (input), 5 and 7 (loop-through) and 9 (output).
  ULONG Reg2;
  ULONG Reg5;
  ULONG Reg7;
  ULONG Reg9;
  ULONG Input;       // 1 or 3
  ULONG InVolume;    // the audio-in and audio-out values last applied
  ULONG InBalance;
  ULONG OutVolume;
  ULONG OutBalance;
  // Kept by the mode code: LUMO_MODE_CAPTURE, _PLAY, _RENDER or _NONE, and LUMO_AUDIO_...
  ULONG Mode;
  ULONG State;
};
