// The capture example's command line: what to capture, from which simulated board, into which
// file. Parsing never exits or prints; it answers what to do and, for bad input, one line saying
// why.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Board/BoardPresets.h"

namespace CaptureDemo {

enum class Standard { Pal, Ntsc };

// How fields become samples of the video stream.
enum class FieldMode {
  Frames,     // the board codes both fields of a frame into one picture
  TwoFields,  // each field coded on its own, both fields of a frame in one sample
  OneField,   // each field coded on its own, only the first field of a frame kept
};

enum class AviKind { OpenDml, Avi10 };

struct DemoOptions {
  std::string Output = "capture.avi";
  double Seconds = 10;
  SimBoard::BoardPreset Board = SimBoard::BoardPreset::TarnPlusRimble;
  std::optional<Standard> VideoStandard;  // none: the board's own
  FieldMode Fields = FieldMode::Frames;
  int Quality = 75;  // percent
  AviKind Kind = AviKind::OpenDml;
  std::optional<bool> Audio;  // none: on where the board has audio
  bool Fast = false;
  bool Force = false;
};

enum class Action { Capture, Help, ListBoards, Error };

struct ParseResult {
  Action What = Action::Capture;
  std::string Error;  // for Action::Error
};

ParseResult ParseOptions(const std::vector<std::string>& args, DemoOptions* options);

std::string UsageText(const std::string& program);
std::string BoardListText();

// The boards the driver serves, by their command-line names.
struct BoardName {
  const char* Name;
  SimBoard::BoardPreset Preset;
};
const std::vector<BoardName>& BoardNames();
std::string NameOf(SimBoard::BoardPreset preset);

// The standard the board's video source runs when none is chosen.
Standard DefaultStandard(SimBoard::BoardPreset preset);
bool HasAudio(SimBoard::BoardPreset preset);

}  // namespace CaptureDemo
