// The example's capture path on simulated time: 60 seconds of the default board at its highest
// data rate (PAL whole frames at quality 100, with audio) into an OpenDML file in the working
// folder. The ratio is simulated seconds per real second.
#include <iostream>
#include <sstream>

#include "CaptureDemo.h"

int main() {
  using namespace CaptureDemo;
  DemoOptions options;
  options.Output = "capture-fast.avi";
  options.Seconds = 60;
  options.VideoStandard = Standard::Pal;
  options.Fields = FieldMode::Frames;
  options.Quality = 100;
  options.Fast = true;
  options.Force = true;
  std::ostringstream quiet;
  const DemoResult r = RunDemo(options, Console{quiet, std::cerr, false});
  if (r.Exit != kExitOk || r.RealSeconds <= 0) {
    std::cerr << quiet.str();
    return 1;
  }
  const double megabytes = (r.Stats.VideoBytes + r.Stats.AudioBytes) / (1024.0 * 1024.0);
  std::cout << "capture-fast: " << r.Stats.Seconds << " simulated s in " << r.RealSeconds << " real s, "
            << r.Stats.Frames << " frames, " << r.Stats.Dropped << " dropped, " << megabytes << " MB\n";
  std::cout << "capture-fast ratio: " << r.Stats.Seconds / r.RealSeconds << "\n";
  return 0;
}
