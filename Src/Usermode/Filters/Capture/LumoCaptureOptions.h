// The capture filter's private options interface, used by its property page.
#pragma once

#include "Com/Unknwn.h"
#include "LumoGuids.h"

enum LumoCaptureOption : DWORD {
  LumoOption_AutomaticGainControl = 0,
  LumoOption_VideoLoop = 1,
  LumoOption_AudioLoop = 2,
  LumoOption_VtxLoop = 3,
  LumoOption_FieldOrder = 4,
};

struct ILumoCaptureOptions : public IUnknown {
  STDMETHOD(SetOption)(DWORD option, const LONG* value) PURE;
  STDMETHOD(GetOption)(DWORD option, LONG* value) PURE;
  // 0 the filter, 1 the capture pin, 2 the preview pin: plain object pointers, no reference.
  STDMETHOD(GetInternalObject)(DWORD index, void** object) PURE;
};
LUMO_INTERFACE_ID(ILumoCaptureOptions, IID_ILumoCaptureOptions);
