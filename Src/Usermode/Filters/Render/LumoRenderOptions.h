// The playback filter's private interface, used by its property page.
#pragma once

#include "Com/Unknwn.h"
#include "LumoGuids.h"

// What GetInternalObject hands out: plain object pointers, no reference.
enum LumoRenderObject : DWORD {
  LumoRenderObject_Filter = 0,
  LumoRenderObject_VideoInputPin = 1,
  LumoRenderObject_AudioInputPin = 2,
  LumoRenderObject_PreviewPin = 3,
};

struct ILumoRenderOptions : public IUnknown {
  // Kept for the page; the filter has no options to set.
  STDMETHOD(SetOption)(DWORD option, LONG value) PURE;
  STDMETHOD(GetOption)(DWORD option, LONG* value) PURE;
  STDMETHOD(GetInternalObject)(DWORD index, void** object) PURE;
};
LUMO_INTERFACE_ID(ILumoRenderOptions, IID_ILumoRenderOptions);
