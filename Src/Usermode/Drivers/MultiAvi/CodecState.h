// The state block of the board's MJPEG draw codec, which the board and DV outputs reproduce
// over the board libraries' records: a head with a key and the payload's size, then the payload.
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

struct CODECSTATE {
  DWORD dwReserved1;  // 0
  DWORD dwReserved2;  // 0
  DWORD fccKey;
  DWORD cbPayload;
};
static_assert(sizeof(CODECSTATE) == 16 && offsetof(CODECSTATE, fccKey) == 8);

constexpr DWORD CODECSTATE_HWND = MAKEFOURCC('H', 'W', 'N', 'D');
constexpr DWORD CODECSTATE_VCTL = MAKEFOURCC('V', 'C', 'T', 'L');
constexpr DWORD CODECSTATE_DCAP = MAKEFOURCC('D', 'C', 'A', 'P');
constexpr DWORD CODECSTATE_DRWX = MAKEFOURCC('D', 'R', 'W', 'X');

// Blocks shorter than this carry no key and are answered with the caller's size.
constexpr DWORD CODECSTATE_MIN_SIZE = 9;

struct CodecWindowState {
  CODECSTATE head;
  DWORD hWnd;  // of the overlay
};
static_assert(sizeof(CodecWindowState) == 20);

struct CodecVideoControl {
  CODECSTATE head;
  WORD wStandard;
  WORD wWidth;
  WORD wHeight;
  WORD wMode;
  WORD wFlags;
  WORD wReserved;
  DWORD dwReserved;
  DWORD dwLast;
};
static_assert(sizeof(CodecVideoControl) == 36 && offsetof(CodecVideoControl, wFlags) == 24);
static_assert(offsetof(CodecVideoControl, dwLast) == 32);

struct CodecCapsState {
  CODECSTATE head;
  DWORD dwCaps;  // in and out: the draw capability word
  DWORD dwReserved;
};
static_assert(sizeof(CodecCapsState) == 24);

#pragma pack(push, 2)
struct CodecDrawCounts {
  CODECSTATE head;
  DWORD dwLimit[3];  // three copies of the driver's largest frame
  DWORD dwDrawn;
  DWORD dwSkipped;
  DWORD dwThird;
  BYTE bReserved[6];
};
#pragma pack(pop)
static_assert(sizeof(CodecDrawCounts) == 46 && offsetof(CodecDrawCounts, dwDrawn) == 28);
static_assert(offsetof(CodecDrawCounts, dwThird) == 36);

// The block size of a key, 0 for a key the outputs do not know.
constexpr DWORD CodecStateSize(DWORD key) {
  switch (key) {
    case CODECSTATE_HWND: return sizeof(CodecWindowState);
    case CODECSTATE_VCTL: return sizeof(CodecVideoControl);
    case CODECSTATE_DCAP: return sizeof(CodecCapsState);
    case CODECSTATE_DRWX: return sizeof(CodecDrawCounts);
    default: return 0;
  }
}

// The size of a block whose key is known and which holds the key's whole block; else 0.
inline DWORD CodecStateFits(const void* block, DWORD size) {
  if (!block || size < sizeof(CODECSTATE)) return 0;
  const DWORD blockSize = CodecStateSize(static_cast<const CODECSTATE*>(block)->fccKey);
  // A block too short for its key would be written past its end.
  return size >= blockSize ? blockSize : 0;
}
