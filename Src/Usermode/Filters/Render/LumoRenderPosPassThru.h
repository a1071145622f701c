// The playback filter's IMediaSeeking and IMediaPosition: the renderer's pass-through to the
// filter upstream of the video input pin, which lets a paused graph cue before it seeks.
#pragma once

#include "DirectShow/BaseClasses/PosPassThru.h"

class CLumoRenderFilter;

class CLumoRenderPosPassThru : public CRendererPosPassThru {
 public:
  CLumoRenderPosPassThru(CLumoRenderFilter* filter, HRESULT* phr, IPin* videoPin);
  ~CLumoRenderPosPassThru() override;

  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;

 private:
  CLumoRenderFilter* m_pRenderFilter;
};
