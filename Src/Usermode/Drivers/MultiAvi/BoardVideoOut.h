// MJPEG video to the board, through the board library.
#pragma once

#include "RingVideoOut.h"

class CBoardVideoOut final : public CRingVideoOut<KivBoardLibrary> {
 public:
  using CRingVideoOut::CRingVideoOut;
};
