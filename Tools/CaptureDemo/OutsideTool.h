// Outside programs the example reports with (ffprobe): found on PATH and run with an argument
// vector, never through a shell, so a file name is only ever a file name.
#pragma once

#include <string>
#include <vector>

namespace CaptureDemo {

// The program's path on PATH, or "".
std::string FindProgram(const std::string& name);

struct ToolOutput {
  int Status = -1;  // exit status; -1 when it could not run or was stopped at the time limit
  std::string Out;  // standard output (and error output, when asked)
};
// Runs argv[0] (a path) with its arguments; stops it after `limitSeconds`. Its error output
// goes into Out too with `withErrors`, else nowhere.
ToolOutput RunProgram(const std::vector<std::string>& argv, int limitSeconds, bool withErrors = false);

}  // namespace CaptureDemo
