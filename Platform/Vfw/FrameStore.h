// What draw codecs put on the screen of the emulated machine: every picture a codec draws is
// kept here, decoded, so tests can look at what a viewer would have seen. The newest
// kKeptFrames pictures are kept; the count goes on over all of them.
#pragma once

#include <cstddef>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Win/WinGdi.h"

namespace Machine::Vfw {

inline constexpr size_t kKeptFrames = 32;

struct DrawnFrame {
  HWND Window = nullptr;  // where it was drawn; nullptr for the full screen
  RECT Destination{};     // in the window's client area
  LONG Time = 0;          // the codec time the caller gave it
  Machine::Time Shown = 0;  // the machine time it appeared at
  int Width = 0;
  int Height = 0;
  std::vector<BYTE> Rgb;  // Width * Height pixels of R, G, B, top line first
};

void StoreDrawnFrame(DrawnFrame frame);
// Oldest first.
std::vector<DrawnFrame> DrawnFrames();
size_t DrawnFrameCount();
void ClearDrawnFrames();

}  // namespace Machine::Vfw
