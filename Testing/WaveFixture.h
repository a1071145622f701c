// The audio format the wave tests play, and a pause on the machine clock.
#pragma once

#include "Kernel/MachineClock.h"
#include "Kernel/MachineWait.h"
#include "Win/MmReg.h"

namespace Testing {

// 22,050 Hz 16-bit stereo: 88,200 bytes a second, block 4.
inline WAVEFORMATEX Pcm22kStereo() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 22050;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 88200;
  return f;
}

// Lets `ms` of machine time pass, firing what falls due.
inline void SleepMs(int ms) { Machine::SleepUntil(Machine::Peek() + ms * Machine::kMillisecond, "test"); }

}  // namespace Testing
