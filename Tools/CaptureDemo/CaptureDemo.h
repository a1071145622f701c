// The capture example from start to end: the machine built, the board found, opened and set
// up, the capture run with a progress line, the stream ended, and the result reported with a
// PNG of one frame and what ffprobe reads in the file.
#pragma once

#include <iosfwd>
#include <string>

#include "CaptureLoop.h"
#include "DemoOptions.h"

namespace CaptureDemo {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Console {
  std::ostream& Out;
  std::ostream& Err;
  bool Interactive = false;  // a terminal: the progress line is rewritten in place
};

struct DemoResult {
  int Exit = kExitFailed;
  CaptureStats Stats;
  double RealSeconds = 0;  // of the capture itself
  std::string PngPath;     // host path; empty when none was written
};

// Runs a capture as `options` say; every failure is one line on the error stream.
DemoResult RunDemo(const DemoOptions& options, const Console& console);

// The file name with its extension replaced by ".png".
std::string PngPathFor(const std::string& aviPath);
std::string FormatBytes(uint64_t bytes);
std::string ProgressLine(const CaptureStats& stats);

}  // namespace CaptureDemo
