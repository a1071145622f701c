// What the capture and the preview pin answer alike: the stream-control record, the pin
// category property and the current format as a task-allocated media type.
#pragma once

#include "DirectShow/AmCapture.h"
#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/AmFilter.h"

void StreamControlStartAt(AM_STREAM_INFO* record, const REFERENCE_TIME* start, DWORD cookie);
void StreamControlStopAt(AM_STREAM_INFO* record, const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie);
// The record with its flags computed afresh for the stream time `now`.
void StreamControlInfo(const AM_STREAM_INFO& record, REFERENCE_TIME now, AM_STREAM_INFO* info);

HRESULT GetPinCategory(const GUID& category, REFGUID set, DWORD id, LPVOID data, DWORD size, DWORD* returned);
HRESULT QueryPinCategory(REFGUID set, DWORD id, DWORD* support);

inline constexpr int LUMO_STREAM_CAPS_COUNT = 2;
// Both pins offer two capabilities, one for each line count.
HRESULT StreamCapsCount(int* count, int* size);

// A capability's sizes and the standards it covers, without and with the VPX decoder.
struct CapsShape {
  SIZE full, minimum;
  ULONG standards, vpxStandards;
};
// The capability of `shape` at `frame` time per frame; the bits per second are the pin's.
VIDEO_STREAM_CONFIG_CAPS CapsOfShape(const CapsShape& shape, BOOL vpx, int granularity, REFERENCE_TIME frame);

// The pin's first offered type in a block from CoTaskMemAlloc; null when there is none.
HRESULT FormatOfPin(CBasePin* pin, AM_MEDIA_TYPE** type);
