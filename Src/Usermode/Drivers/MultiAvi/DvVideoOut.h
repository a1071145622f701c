// DV video to the DV hardware, through the DV library. Still frames keep their mark until the
// library gives them back.
#pragma once

#include "RingVideoOut.h"

class CDvVideoOut final : public CRingVideoOut<KivDvLibrary> {
 public:
  using CRingVideoOut::CRingVideoOut;
};
