// The parameter block of a capture, with the defaults the system's clients start from, and
// what follows from it for the file: picture size, frame period, audio format.
#pragma once

#include "BoardClient.h"
#include "CaptureFile.h"
#include "DemoOptions.h"

namespace CaptureDemo {

inline constexpr DWORD kAudioRate = 44100;
inline constexpr WORD kAudioChannels = 2;
inline constexpr WORD kAudioBits = 16;

LumoParamsBlock CaptureBlock(Standard standard, FieldMode fields, int quality);
// The stream format of the samples a capture with that block delivers.
VideoFormat SampleFormat(Standard standard, FieldMode fields);
WAVEFORMATEX AudioFormat();

}  // namespace CaptureDemo
