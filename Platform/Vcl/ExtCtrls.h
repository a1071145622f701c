// Panels: containers that align their children.
#pragma once

#include "Vcl/Controls.h"

enum TBevelCut { bvNone, bvRaised };

class TPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TBevelCut BevelOuter = bvRaised;
};
