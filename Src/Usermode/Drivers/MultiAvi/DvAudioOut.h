// Audio to the DV hardware with its frames, through the DV library.
#pragma once

#include "RingAudioOut.h"

class CDvAudioOut final : public CRingAudioOut<KivDvLibrary> {
 public:
  using CRingAudioOut::CRingAudioOut;
};
