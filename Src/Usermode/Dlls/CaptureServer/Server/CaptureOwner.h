// What the engine asks of the automation object that created it. The notify thread stops a
// capture through the object, so that the server's own state follows the stop.
#pragma once

#include "Win/WinTypes.h"

class CCaptureOwner {
 public:
  // -1 when no capture runs (another thread stopped it first), else 0.
  virtual LONG VidraStopCapture() = 0;

 protected:
  ~CCaptureOwner() = default;
};
