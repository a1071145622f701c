// capture_demo: the system's main job on the emulated machine, a capture from a simulated board
// into an AVI file. --help lists the options.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "CaptureDemo.h"

int main(int argc, char** argv) {
  using namespace CaptureDemo;
  const std::vector<std::string> args(argv + 1, argv + argc);
  DemoOptions options;
  const ParseResult parsed = ParseOptions(args, &options);
  switch (parsed.What) {
    case Action::Help:
      std::cout << UsageText("capture_demo");
      return kExitOk;
    case Action::ListBoards:
      std::cout << BoardListText();
      return kExitOk;
    case Action::Error:
      std::cerr << "capture_demo: " << parsed.Error << "\n";
      return kExitUsage;
    case Action::Capture:
      break;
  }
  const Console console{std::cout, std::cerr, isatty(STDOUT_FILENO) != 0};
  return RunDemo(options, console).Exit;
}
