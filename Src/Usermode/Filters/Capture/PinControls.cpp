/*
 * Holds the parts of the pin interfaces that need no pin state of their own: the stream control
 * record, the pin category property, and the format and capability answers. Callers pass in their
 * record, category or pin and do any locking themselves.
 */
#include "PinControls.h"

#include <cstring>

#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/MType.h"
#include "DirectShow/Uuids.h"

void StreamControlStartAt(AM_STREAM_INFO* record, const REFERENCE_TIME* start, DWORD cookie) {
  // A null time keeps the one recorded earlier, while the cookie is replaced in either case.
  if (start) record->tStart = *start;
  record->dwStartCookie = cookie;
}

void StreamControlStopAt(AM_STREAM_INFO* record, const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) {
  if (stop) record->tStop = *stop;
  if (sendExtra)
    record->dwFlags |= AM_STREAM_INFO_STOP_SEND_EXTRA;
  else
    record->dwFlags &= ~static_cast<DWORD>(AM_STREAM_INFO_STOP_SEND_EXTRA);
  record->dwStopCookie = cookie;
}

// Works out the flags from the times, with 0 meaning that no time is set. With tStart 100 and now
// 50 the start is defined and samples count as discarded; at exactly tStart or tStop they do not.
void StreamControlInfo(const AM_STREAM_INFO& record, REFERENCE_TIME now, AM_STREAM_INFO* info) {
  *info = record;
  DWORD flags = 0;
  if (info->tStart != 0) {
    flags |= AM_STREAM_INFO_START_DEFINED;
    if (now < info->tStart) flags |= AM_STREAM_INFO_DISCARDING;
  }
  if (info->tStop != 0) {
    flags |= AM_STREAM_INFO_STOP_DEFINED;
    if (now > info->tStop) flags |= AM_STREAM_INFO_DISCARDING;
  }
  info->dwFlags = flags;
}

HRESULT GetPinCategory(const GUID& category, REFGUID set, DWORD id, LPVOID data, DWORD size, DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // A null buffer asks for the size alone, so there must be somewhere to put it.
  if (!data) {
    if (!returned) return E_POINTER;
    *returned = sizeof(GUID);
    return S_OK;
  }
  // Written before the size check, so a caller whose buffer is too small still learns the size
  // needed.
  if (returned) *returned = sizeof(GUID);
  if (size < sizeof(GUID)) return E_UNEXPECTED;
  *static_cast<GUID*>(data) = category;
  return S_OK;
}

HRESULT QueryPinCategory(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// On success the caller owns both the structure and its format block, which CopyMediaType
// duplicates because offered frees its own on return.
HRESULT FormatOfPin(CBasePin* pin, AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!mt) return E_OUTOFMEMORY;
  std::memset(mt, 0, sizeof(*mt));
  CMediaType offered;
  const HRESULT hr = pin->GetMediaType(0, &offered);
  if (FAILED(hr) || FAILED(CopyMediaType(mt, &offered))) {
    CoTaskMemFree(mt);
    *type = nullptr;
    // A successful hr here means that the copy failed, which is reported as lack of memory.
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  *type = mt;
  return S_OK;
}

HRESULT StreamCapsCount(int* count, int* size) {
  if (!count || !size) return E_POINTER;
  *count = LUMO_STREAM_CAPS_COUNT;
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

VIDEO_STREAM_CONFIG_CAPS CapsOfShape(const CapsShape& shape, BOOL vpx, int granularity, REFERENCE_TIME frame) {
  VIDEO_STREAM_CONFIG_CAPS caps{};
  caps.guid = MEDIATYPE_Video;
  caps.VideoStandard = vpx ? shape.vpxStandards : shape.standards;
  caps.InputSize = caps.MaxCroppingSize = caps.MaxOutputSize = shape.full;
  caps.MinCroppingSize = caps.MinOutputSize = shape.minimum;
  caps.CropGranularityX = caps.CropGranularityY = granularity;
  caps.OutputGranularityX = caps.OutputGranularityY = granularity;
  caps.CropAlignX = caps.CropAlignY = 1;
  // Equal limits announce a single, fixed frame rate.
  caps.MinFrameInterval = caps.MaxFrameInterval = frame;
  return caps;
}
