// Audio to the board's audio codec, through the board library.
#pragma once

#include "RingAudioOut.h"

class CBoardAudioOut final : public CRingAudioOut<KivBoardLibrary> {
 public:
  using CRingAudioOut::CRingAudioOut;
};
