// The input pins' crossbar: which analogue output the board's video goes to.
#include "DirectShow/AmCapture.h"
#include "LumoRenderFilter.h"
#include "LumoRenderInputPin.h"

namespace {
// Composite, S-Video and audio line are the outputs, video and audio the inputs; a board without
// audio drops the last of each, so the video indexes stay the same.
constexpr LONG kOutputsWithAudio = 3, kInputsWithAudio = 2;
constexpr LONG kOutputsVideoOnly = 2, kInputsVideoOnly = 1;
}  // namespace

STDMETHODIMP CLumoRenderInputPin::get_PinCounts(LONG* OutputPinCount, LONG* InputPinCount) {
  if (!OutputPinCount || !InputPinCount) return E_POINTER;
  const bool audio = (m_pRenderFilter->BoardFlags() & LUMO_BOARD_AUDIO_TEST_MASK) != 0;
  *OutputPinCount = audio ? kOutputsWithAudio : kOutputsVideoOnly;
  *InputPinCount = audio ? kInputsWithAudio : kInputsVideoOnly;
  return S_OK;
}

// An output that does not fit a known input gives S_FALSE, while an unknown input is an error.
STDMETHODIMP CLumoRenderInputPin::CanRoute(LONG OutputPinIndex, LONG InputPinIndex) {
  if (InputPinIndex == LUMO_CROSSBAR_VIDEO_IN)
    return OutputPinIndex == LUMO_CROSSBAR_COMPOSITE || OutputPinIndex == LUMO_CROSSBAR_SVIDEO ? S_OK : S_FALSE;
  if (InputPinIndex == LUMO_CROSSBAR_AUDIO_IN) return OutputPinIndex == LUMO_CROSSBAR_AUDIO_LINE ? S_OK : S_FALSE;
  return E_UNEXPECTED;
}

STDMETHODIMP CLumoRenderInputPin::Route(LONG OutputPinIndex, LONG InputPinIndex) {
  // Compared with S_OK because S_FALSE, the answer for an impossible route, would pass a SUCCEEDED
  // test.
  if (CanRoute(OutputPinIndex, InputPinIndex) != S_OK) return E_FAIL;
  // Audio has a single possible route, so there is nothing to switch.
  if (InputPinIndex == LUMO_CROSSBAR_AUDIO_IN) return S_OK;
  CLumoRenderFilter& f = *m_pRenderFilter;
  // RenderSample holds the same lock, so the output is not switched in the middle of a frame.
  CAutoLock road(&f.m_roadLock);
  // The change is made in a copy, which leaves the filter's current block alone until CommitParams
  // takes over.
  LumoParamsBlock copy = f.m_params;
  const DWORD selector = OutputPinIndex == LUMO_CROSSBAR_SVIDEO ? 1 : 0;
  // Choosing the connector already in use returns before any commit.
  if (copy.Params.VideoOutSelect == selector) return S_OK;
  copy.Params.VideoOutSelect = selector;
  // Old masks are cleared first so that only the four groups marked below are selected; audio is
  // not among them.
  ClearParamMasks(&copy);
  copy.Params.OverlayMask = LUMO_MASK_OVERLAY;
  copy.Params.VideoInMask = LUMO_MASK_VIDEO_IN;
  copy.Params.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  copy.Params.CompressionMask = LUMO_MASK_COMPRESSION;
  return f.CommitParams(&copy);
}

STDMETHODIMP CLumoRenderInputPin::get_IsRoutedTo(LONG OutputPinIndex, LONG* InputPinIndex) {
  if (!InputPinIndex) return E_POINTER;
  if (OutputPinIndex == LUMO_CROSSBAR_AUDIO_LINE) {
    *InputPinIndex = LUMO_CROSSBAR_AUDIO_IN;
    return S_OK;
  }
  if (OutputPinIndex != LUMO_CROSSBAR_COMPOSITE && OutputPinIndex != LUMO_CROSSBAR_SVIDEO) return E_UNEXPECTED;
  const DWORD selector = m_pRenderFilter->m_params.Params.VideoOutSelect;
  // Only one video connector is active at a time. With selector 1, S-Video reports the video input
  // and composite gets E_FAIL, with *InputPinIndex left untouched.
  if (selector != (OutputPinIndex == LUMO_CROSSBAR_SVIDEO ? 1u : 0u)) return E_FAIL;
  *InputPinIndex = LUMO_CROSSBAR_VIDEO_IN;
  return S_OK;
}

STDMETHODIMP CLumoRenderInputPin::get_CrossbarPinInfo(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated,
                                                      LONG* PhysicalType) {
  if (!PinIndexRelated || !PhysicalType) return E_POINTER;
  if (IsInputPin) {
    if (PinIndex == LUMO_CROSSBAR_VIDEO_IN) *PhysicalType = PhysConn_Video_VideoDecoder;
    else if (PinIndex == LUMO_CROSSBAR_AUDIO_IN) *PhysicalType = PhysConn_Audio_AudioDecoder;
    else return E_FAIL;
    return S_OK;
  }
  // Both video connectors name the same related input, since they are alternatives for one signal.
  switch (PinIndex) {
    case LUMO_CROSSBAR_COMPOSITE:
      *PhysicalType = PhysConn_Video_Composite;
      *PinIndexRelated = LUMO_CROSSBAR_VIDEO_IN;
      return S_OK;
    case LUMO_CROSSBAR_SVIDEO:
      *PhysicalType = PhysConn_Video_SVideo;
      *PinIndexRelated = LUMO_CROSSBAR_VIDEO_IN;
      return S_OK;
    case LUMO_CROSSBAR_AUDIO_LINE:
      *PhysicalType = PhysConn_Audio_Line;
      *PinIndexRelated = LUMO_CROSSBAR_AUDIO_IN;
      return S_OK;
    default:
      return E_FAIL;
  }
}
