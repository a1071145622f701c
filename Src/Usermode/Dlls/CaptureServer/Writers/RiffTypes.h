// RIFF and AVI index structures as stored in the files (little-endian, FOURCCs as their
// characters in order).
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

typedef DWORD FOURCC;
#define mmioFOURCC(a, b, c, d) MAKEFOURCC(a, b, c, d)

constexpr FOURCC kFccRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kFccList = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC kFccJunk = mmioFOURCC('J', 'U', 'N', 'K');
constexpr FOURCC kFccIdx1 = mmioFOURCC('i', 'd', 'x', '1');
constexpr FOURCC kFccIndx = mmioFOURCC('i', 'n', 'd', 'x');
constexpr FOURCC kFccMovi = mmioFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC kFccStrl = mmioFOURCC('s', 't', 'r', 'l');
constexpr FOURCC kFccRec = mmioFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC kFccAvi = mmioFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC kFccAvix = mmioFOURCC('A', 'V', 'I', 'X');

// The two characters at the end of a chunk id, as the little-endian word of the id's high half.
constexpr WORD TwoccOf(FOURCC ckid) { return static_cast<WORD>(ckid >> 16); }
constexpr WORD kTwoccDc = 0x6364;  // "dc"
constexpr WORD kTwoccDb = 0x6264;  // "db"
constexpr WORD kTwoccWb = 0x6277;  // "wb"
constexpr WORD kTwoccPc = 0x6370;  // "pc"
constexpr WORD kTwoccIx = 0x7869;  // "ix"

// 'idx1' flags.
#define AVIIF_LIST 0x00000001u
#define AVIIF_TWOCC 0x00000002u
#define AVIIF_KEYFRAME 0x00000010u
#define AVIIF_NO_TIME 0x00000100u
#define AVIIF_COMPUSE 0x0FFF0000u

struct AVIINDEXENTRY {
  DWORD ckid;
  DWORD dwFlags;
  DWORD dwChunkOffset;
  DWORD dwChunkLength;
};
static_assert(sizeof(AVIINDEXENTRY) == 16);

constexpr DWORD kRiffHeaderBytes = 8;
constexpr DWORD kRiffListHeaderBytes = 12;
