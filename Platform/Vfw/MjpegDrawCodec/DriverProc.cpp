// The codec module's one entry: the installable-driver messages make and free instances, the
// codec messages go to the instance DRV_OPEN answered.
#include "DrawCodec.h"

namespace {

LRESULT OpenInstance(ICOPEN* open) {
  // Opened without ICOPEN (to configure a driver) there is nothing this codec offers.
  if (!open) return 0;
  // A refusal is told twice: the zero result says no instance was made, and dwError says why.
  if (open->fccType != ICTYPE_VIDEO || !CDrawCodec::OpensIn(open->dwFlags)) {
    open->dwError = ICERR_UNSUPPORTED;
    return 0;
  }
  // The object's address is the instance id. It comes back as driverId with each later message,
  // and DRV_CLOSE deletes the object.
  return reinterpret_cast<LRESULT>(new CDrawCodec(open->dwFlags));
}

template <typename T>
T* As(LPARAM p) {
  return reinterpret_cast<T*>(p);
}

// For messages that carry a block, the second parameter is its size in bytes, which the codec's
// methods check before reading the block.
DWORD SizeOf(LPARAM p) { return static_cast<DWORD>(p); }

}  // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR, UINT msg,
                                                                             LPARAM lParam1, LPARAM lParam2) {
  // These messages come first because the module-wide ones and DRV_OPEN arrive before an instance
  // exists; the null check below would turn them away.
  switch (msg) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
      return 1;
    case DRV_OPEN:
      return OpenInstance(As<ICOPEN>(lParam2));
    case DRV_CLOSE:
      delete reinterpret_cast<CDrawCodec*>(driverId);
      return 1;
    default:
      break;
  }
  auto* codec = reinterpret_cast<CDrawCodec*>(driverId);
  // Numbers from DRV_USER up are codec messages and get an ICERR_ code; the general driver
  // messages below it get 0, meaning not handled.
  if (!codec) return msg >= DRV_USER ? ICERR_BADHANDLE : 0;
  switch (msg) {
    case ICM_GETINFO:
      return codec->GetInfo(As<ICINFO>(lParam1), SizeOf(lParam2));
    case ICM_GETSTATE:
      return codec->GetState(As<BYTE>(lParam1), SizeOf(lParam2));
    case ICM_SETSTATE:
      return codec->SetState(As<const BYTE>(lParam1), SizeOf(lParam2));
    case ICM_DRAW_QUERY:
      return codec->DrawQuery(As<const BITMAPINFOHEADER>(lParam1));
    case ICM_DRAW_BEGIN:
      return codec->DrawBegin(As<const ICDRAWBEGIN>(lParam1), SizeOf(lParam2));
    case ICM_DRAW:
      return codec->Draw(As<const ICDRAW>(lParam1), SizeOf(lParam2));
    case ICM_DRAW_END:
      return codec->DrawEnd();
    case ICM_DRAW_START:
    case ICM_DRAW_STOP:
    case ICM_DRAW_FLUSH:
    case ICM_DRAW_RENDERBUFFER:
      return ICERR_OK;
    case ICM_DRAW_WINDOW:
      return codec->DrawWindow(As<const RECT>(lParam1), SizeOf(lParam2));
    case ICM_DRAW_GETTIME:
      return codec->DrawGetTime(As<LONG>(lParam1));
    default:
      // With a valid instance the same split applies, but an unknown codec message is unsupported
      // rather than a bad handle.
      return msg >= DRV_USER ? ICERR_UNSUPPORTED : 0;
  }
}
