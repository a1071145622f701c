// The size of a picture window as a chip is programmed to pass it: a decoder's output, the
// strip controller's window, the ZR36060's active area.
#pragma once

namespace SimBoard {

struct VideoWindow {
  int Width = 0;
  int Height = 0;

  bool Programmed() const { return Width > 0 && Height > 0; }
  bool FitsIn(const VideoWindow& outer) const { return Width <= outer.Width && Height <= outer.Height; }
};

}  // namespace SimBoard
