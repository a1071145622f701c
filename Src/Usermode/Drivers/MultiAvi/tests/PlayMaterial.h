// Material whose playback can be checked at the board: captures written through our writers
// whose frames carry their number in the picture (the board's test-pattern strip) and whose
// sound is a ramp that counts sample frames, one recording split over several files; and what
// the board model's video output and audio codec show of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board/VideoOutput.h"
#include "Win/WinTypes.h"

namespace PlayMaterial {

// A PAL field, so the number strip fits.
constexpr int kWidth = 768;
constexpr int kHeight = 288;
constexpr LONG kPalMicroSecPerFrame = 40000;

// Frame `number` as the board would code it: the test pattern of that number.
std::vector<uint8_t> NumberedFrame(int number);
// 16-bit stereo: both samples of sound frame f hold f (modulo 2^16).
std::vector<uint8_t> RampSound(DWORD frames, DWORD first);

struct Piece {
  std::string path;  // machine path
  int frames = 0;
};
// One recording split over the pieces: each goes on with the frame numbers and the sound
// where the one before ended. Answers the first failure of the writer, else 0.
LONG WriteRecording(const std::vector<Piece>& pieces, LONG usPerFrame = kPalMicroSecPerFrame);
// Sound frames the writer puts with each video frame.
DWORD SoundFramesPerFrame(LONG usPerFrame = kPalMicroSecPerFrame);

// The frame number a field shows; -1 for none or an unreadable one.
int FrameOf(const SimBoard::OutputField& field);

// How the frames of the material appeared at the board's output, `expected` being the frame
// numbers in the order they are to be shown. Slot i belongs to expected[i]; the slots are
// counted from the field on which expected[0] first appeared, one frame period
// (`fieldsPerFrame` fields) each. A frame is on time when it is shown on every field of its own
// slot and on none before it. Late: shown, but not on time (first shown in a later slot, or in
// part of its own). Skipped: never shown. Repeated: shown on more fields than one frame period,
// as a frame is that stays on the output because the next one is missing; never counted for the
// last frame, which the output holds once the material has ended. Out of order: first shown
// after a frame that is due later.
struct Timeline {
  int frames = 0;
  int onTime = 0;
  int late = 0;
  int skipped = 0;
  int repeated = 0;
  int outOfOrder = 0;
  std::vector<int> lateFrames, skippedFrames, repeatedFrames;  // the first few of each
};
Timeline Analyse(const std::vector<SimBoard::OutputField>& fields, const std::vector<int>& expected,
                 int fieldsPerFrame);
// "N of M on time; late ...; skipped ...; repeated ...; out of order K", naming the first few
// frames of each kind.
std::string Describe(const Timeline& timeline);
// The numbers first, first + 1, ... of `count` frames.
std::vector<int> Run(int first, int count);

// Played sound (the codec's bytes, high byte first): the ramp values in the order played.
std::vector<uint16_t> RampValues(const std::vector<uint8_t>& played);
// Where a run of ramp values breaks: the index of the first value that is not the one before
// plus one, or the size when none breaks.
size_t FirstBreak(const std::vector<uint16_t>& values);

}  // namespace PlayMaterial
