// Speed buttons.
#pragma once

#include "Vcl/Controls.h"

class TSpeedButton : public TControl {
 public:
  using TControl::TControl;
  bool Flat = false;
  TNotifyEvent OnClick;
  // The user clicks the button.
  void Click() {
    if (OnClick) RunHandler([&] { OnClick(this); });
  }
};
