/*
 * Stands in for a codec without decoding anything. DriverProc takes the lock, lets Answer choose
 * the result and copy the message's arguments into a Call, then appends that Call to g_calls. The
 * exported routines read or empty the same list, or set the refused mode, under the same lock.
 */
#include "Vfw/tests/RecordingCodec/RecordingCodec.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<RecordingCodec::Call> g_calls;
DWORD g_refusedMode = 0;
// Incremented before use, so the first open gets 0x101. An id is nonzero because 0 means a refused
// open.
DWORD_PTR g_nextId = 0x100;

template <typename T>
T* As(LPARAM p) {
  return reinterpret_cast<T*>(p);
}

// Structures are copied by value, so the record stays readable after the sender reuses or frees
// them.
LRESULT Answer(RecordingCodec::Call& call, UINT msg, LPARAM p1, LPARAM p2) {
  switch (msg) {
    case DRV_OPEN:
      if (!p2) return 0;
      call.OpenMode = As<ICOPEN>(p2)->dwFlags;
      return call.OpenMode == g_refusedMode ? 0 : static_cast<LRESULT>(++g_nextId);
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_CLOSE:
      return 1;
    case ICM_GETINFO:
      As<ICINFO>(p1)->dwFlags = VIDCF_DRAW;
      return sizeof(ICINFO);
    case ICM_DRAW_BEGIN:
      call.Begin = *As<ICDRAWBEGIN>(p1);
      return ICERR_OK;
    case ICM_DRAW:
      call.Draw = *As<ICDRAW>(p1);
      // Read during the call because lpFormat is kept only as a pointer, and the sender may change
      // the header for its next frame.
      call.SizeImage = static_cast<const BITMAPINFOHEADER*>(call.Draw.lpFormat)->biSizeImage;
      return ICERR_OK;
    case ICM_DRAW_WINDOW:
      call.Rect = *As<RECT>(p1);
      return ICERR_OK;
    case ICM_DRAW_GETTIME:
      *As<LONG>(p1) = RecordingCodec::kDrawTime;
      return ICERR_OK;
    default:
      return ICERR_OK;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LRESULT CALLBACK DriverProc(DWORD_PTR id, HDRVR, UINT msg,
                                                                             LPARAM p1, LPARAM p2) {
  std::lock_guard<std::mutex> hold(g_lock);
  RecordingCodec::Call call;
  call.Msg = msg;
  call.Id = id;
  call.Param1 = p1;
  call.Param2 = p2;
  // Must come before push_back, which stores a copy.
  call.Result = Answer(call, msg, p1, p2);
  g_calls.push_back(call);
  return call.Result;
}

extern "C" __attribute__((visibility("default"))) const RecordingCodec::Call* WINAPI RecordedCalls(size_t* count) {
  std::lock_guard<std::mutex> hold(g_lock);
  *count = g_calls.size();
  // Points into the vector: the next message or a clear can invalidate it, so copy the calls at
  // once, as Binding does.
  return g_calls.data();
}

extern "C" __attribute__((visibility("default"))) void WINAPI ClearRecordedCalls() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_calls.clear();
}

extern "C" __attribute__((visibility("default"))) void WINAPI RefuseOpenMode(DWORD mode) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_refusedMode = mode;
}
