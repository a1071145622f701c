// The common base of the video and audio outputs. Outputs have no destructor of their own
// worth calling through the base: a channel closes an output and then frees it.
#pragma once

#include "Win/WinTypes.h"

class IOutDevice {
 public:
  virtual BOOL IsAvailable() = 0;
  // TRUE while the output's device (codec, waveOut handle or stream) is open.
  virtual BOOL IsOpen() = 0;

 protected:
  ~IOutDevice() = default;
};
