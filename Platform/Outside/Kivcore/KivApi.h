// What the capture interface library exports and the calling shapes its callers rely on.
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

#define KIV_API __attribute__((visibility("default")))

// Signed time in 100 ns units.
class KIV_API CRefTime {
 public:
  CRefTime() = default;
  CRefTime(LONGLONG t) : m_time(t) {}  // NOLINT: a time converts from its count
  operator LONGLONG() const { return m_time; }
  LONGLONG m_time = 0;
};
static_assert(sizeof(CRefTime) == 8);

// The callers' buffer descriptor; its 40-byte layout is shared with every module.
struct BUFFERHDR;

// (source: the calling stream's handle word, message, user word, param1, param2).
typedef int(STDMETHODCALLTYPE* KivStreamCallback)(void* source, DWORD message, DWORD user, DWORD param1,
                                                   DWORD param2);

// Stream messages.
inline constexpr DWORD KIV_MSG_DONE = 1;     // param1 the header, param2 its time
inline constexpr DWORD KIV_MSG_STOPPED = 3;
inline constexpr DWORD KIV_MSG_RUNNING = 4;  // param1 a done header or 0
// Driver messages.
inline constexpr DWORD KIV_MSG_DRIVER_STARTED = 4;
inline constexpr DWORD KIV_MSG_DRIVER_STATUS = 5;  // param1 a record, the status at byte 12
inline constexpr DWORD KIV_MSG_DRIVER_STOPPED = 6;

// The callers' buffer flag of a DV still frame.
inline constexpr WORD KIV_FLAG_STILLFRAME = 0x8000;

// The work modes of a driver object.
inline constexpr DWORD KIV_WORK_PLAY = 1;
inline constexpr DWORD KIV_WORK_CAPTURE = 2;

// Results.
inline constexpr LONG KIV_OK = 0;
inline constexpr LONG KIV_ERR_PARAM = -1;     // a bad argument or record
inline constexpr LONG KIV_ERR_STATE = -2;     // not open, or already open
inline constexpr LONG KIV_ERR_DEVICE = -3;    // no board, or the driver refused
inline constexpr LONG KIV_ERR_MEMORY = -4;
inline constexpr LONG KIV_ERR_FULL = -5;      // more buffers queued than the library takes
