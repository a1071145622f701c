// The parameter block of a capture, with the defaults the system's clients start from, and
// what follows from it for the file: picture size, frame period, audio format.
#pragma once

#include "BoardClient.h"
#include "CaptureFile.h"
#include "DemoOptions.h"

namespace CaptureDemo {

inline constexpr LONG kPalMicroSecPerFrame = 40000;
inline constexpr LONG kNtscMicroSecPerFrame = 33367;
inline constexpr DWORD kAudioRate = 44100;
inline constexpr WORD kAudioChannels = 2;
inline constexpr WORD kAudioBits = 16;

ClientParams CaptureBlock(Standard standard, FieldMode fields, int quality);
// The stream format of the samples a capture with that block delivers.
VideoFormat SampleFormat(Standard standard, FieldMode fields);
WAVEFORMATEX AudioFormat();

}  // namespace CaptureDemo
