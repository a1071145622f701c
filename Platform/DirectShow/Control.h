// The automation-compatible control interfaces of the filter graph manager: run control, events
// and positions, with their real identifiers and slot order.
#pragma once

#include "DirectShow/StrmIf.h"

typedef LONG OAFilterState;
// Event and window handles travel as pointer-sized integers, because automation has no handle type
// and a LONG would cut them short on 64-bit builds.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;

// Only the first 32 bits are given for each identifier; QuartzGuid supplies the rest.
inline constexpr IID IID_IMediaControl = QuartzGuid(0x56A868B1);
inline constexpr IID IID_IMediaPosition = QuartzGuid(0x56A868B2);
inline constexpr IID IID_IMediaEvent = QuartzGuid(0x56A868B6);
inline constexpr IID IID_IMediaEventEx = QuartzGuid(0x56A868C0);

// Event codes.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// The first parameter is the failing HRESULT; CSourceStream raises this event when FillBuffer
// returns an error.
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_PAUSED 0x0E
#define EC_CLOCK_CHANGED 0x0D
// Codes from this value up are free for private events.
#define EC_USER 0x8000
// Same value as E_ABORT, which WaitForCompletion returns when its timeout runs out.
#define E_ABORT_WAIT HResultFrom(0x80004004u)

// Callers reach these methods by vtable slot, so adding, removing or reordering one breaks code
// built against the interface.
struct IMediaControl : public IDispatch {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
  STDMETHOD(RenderFile)(BSTR strFilename) PURE;
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
  STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
  STDMETHOD(StopWhenReady)() PURE;
};

struct IMediaEvent : public IDispatch {
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
  // Some events carry strings or interface pointers in their parameters, so each event fetched has
  // to be passed on to FreeEventParams with the same three values.
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;
};

// The added methods follow the inherited slots, so a pointer to this interface also serves as an
// IMediaEvent.
struct IMediaEventEx : public IMediaEvent {
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;
};

struct IMediaPosition : public IDispatch {
  STDMETHOD(get_Duration)(REFTIME* plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
  STDMETHOD(put_Rate)(double dRate) PURE;
  STDMETHOD(get_Rate)(double* pdRate) PURE;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;
};

LUMO_INTERFACE_ID(IMediaControl, IID_IMediaControl);
LUMO_INTERFACE_ID(IMediaPosition, IID_IMediaPosition);
LUMO_INTERFACE_ID(IMediaEvent, IID_IMediaEvent);
LUMO_INTERFACE_ID(IMediaEventEx, IID_IMediaEventEx);
