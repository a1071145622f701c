#include "LumoRenderPosPassThru.h"

#include "LumoRenderFilter.h"
#include "LumoRenderInputPin.h"

CLumoRenderPosPassThru::CLumoRenderPosPassThru(CLumoRenderFilter* filter, HRESULT* phr, IPin* videoPin)
    : CRendererPosPassThru("Lumo render pass-through", filter->GetOwner(), phr, videoPin), m_pRenderFilter(filter) {}

CLumoRenderPosPassThru::~CLumoRenderPosPassThru() = default;

// A paused graph seeks once its frame has come, or the stream has ended; the wait is bounded
// and holds no lock, so a source that never delivers cannot stall the graph.
STDMETHODIMP CLumoRenderPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                                  DWORD dwStopFlags) {
  CLumoRenderInputPin* pin = m_pRenderFilter->VideoPin();
  if (m_pRenderFilter->IsPaused() && pin && !pin->EndOfStreamSeen())
    WaitForSingleObject(pin->SampleArrived(), LUMO_SEEK_CUE_WAIT_MS);
  return CRendererPosPassThru::SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}
