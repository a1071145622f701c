// The state blocks the MJPEG draw codec answers through ICM_GETSTATE and ICM_SETSTATE: u32 0,
// u32 0, a FOURCC key, the payload size, then the payload. A block shorter than 9 bytes is
// answered with its own size (ICM_GETSTATE zero-fills it); an unknown key or a block too short
// for its key is answered 0.
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

namespace DrawCodecState {

struct Header {
  DWORD Reserved[2];
  DWORD Key;
  DWORD PayloadSize;
};
static_assert(sizeof(Header) == 16);
static_assert(offsetof(Header, Key) == 8);

inline constexpr DWORD kMinimumSize = 9;

// The window the codec draws into: one u32 handle.
inline constexpr DWORD kWindowKey = MAKEFOURCC('H', 'W', 'N', 'D');
inline constexpr DWORD kWindowSize = 20;

// Drawing counts (read only): three u32 limit words (0: this codec has no limit), u32 frames
// drawn, u32 frames skipped, u32 0, six reserved bytes.
inline constexpr DWORD kDrawCountsKey = MAKEFOURCC('D', 'R', 'W', 'X');
inline constexpr DWORD kDrawCountsSize = 46;
inline constexpr size_t kDrawnOffset = sizeof(Header) + 12;
inline constexpr size_t kSkippedOffset = sizeof(Header) + 16;

}  // namespace DrawCodecState
