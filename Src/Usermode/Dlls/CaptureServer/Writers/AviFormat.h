// AVI header blocks as stored in the file ('avih', 'strh', 'dmlh'); little-endian.
#pragma once

#include <cstddef>

#include "RiffTypes.h"
#include "Win/WinTypes.h"

// The first letter goes into the low byte, so a little-endian write puts the letters into the file
// in reading order: 'hdrl' is 0x6C726468.
constexpr FOURCC kFccHdrl = mmioFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC kFccAvih = mmioFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC kFccStrh = mmioFOURCC('s', 't', 'r', 'h');
constexpr FOURCC kFccStrf = mmioFOURCC('s', 't', 'r', 'f');
constexpr FOURCC kFccOdml = mmioFOURCC('o', 'd', 'm', 'l');
constexpr FOURCC kFccDmlh = mmioFOURCC('d', 'm', 'l', 'h');
constexpr FOURCC kFccVids = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC kFccAuds = mmioFOURCC('a', 'u', 'd', 's');

// dwFlags of the main header.
#define AVIF_HASINDEX 0x00000010u
#define AVIF_MUSTUSEINDEX 0x00000020u
#define AVIF_ISINTERLEAVED 0x00000100u
#define AVIF_WASCAPTUREFILE 0x00010000u

// 'idx1' flags given by some chunk kinds.
#define AVIIF_FIRSTPART 0x00000020u
#define AVIIF_LASTPART 0x00000040u
// Both bits together, 0x60. Code that looks for a first or last part must compare the masked pair,
// since a middle part has each bit set too.
#define AVIIF_MIDPART (AVIIF_LASTPART | AVIIF_FIRSTPART)
#define AVIIF_KIND8 0x00000200u
#define AVIIF_KIND6 0x00008000u

// Stored byte for byte, so the order and width of the fields are the file format: 14 DWORDs, 56
// bytes.
struct MainAVIHeader {
  // 25 frames a second are 40000.
  DWORD dwMicroSecPerFrame;
  DWORD dwMaxBytesPerSec;
  DWORD dwPaddingGranularity;
  DWORD dwFlags;
  DWORD dwTotalFrames;
  DWORD dwInitialFrames;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwReserved[4];
};
// The build fails here if padding or a changed type moves a field.
static_assert(sizeof(MainAVIHeader) == 56);
static_assert(offsetof(MainAVIHeader, dwTotalFrames) == 16);
static_assert(offsetof(MainAVIHeader, dwWidth) == 32);

struct AVIStreamHeader {
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  // The rate is dwRate / dwScale: 29.97 can be kept exactly as 2997 / 100.
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  // SHORTs, not the LONGs of a RECT, which would make the header 64 bytes long.
  struct {
    SHORT left;
    SHORT top;
    SHORT right;
    SHORT bottom;
  } rcFrame;
};
static_assert(sizeof(AVIStreamHeader) == 56);
static_assert(offsetof(AVIStreamHeader, wPriority) == 12);
static_assert(offsetof(AVIStreamHeader, dwScale) == 20);
static_assert(offsetof(AVIStreamHeader, dwLength) == 32);
static_assert(offsetof(AVIStreamHeader, dwSampleSize) == 44);
static_assert(offsetof(AVIStreamHeader, rcFrame) == 48);

// The 'dmlh' chunk: the total frame count of all RIFF pieces, the rest reserved.
constexpr DWORD kDmlhBytes = 248;
// One count and 61 reserved DWORDs, (248 - 4) / 4, fill the block.
struct AVIEXTHEADER {
  DWORD dwGrandFrames;
  DWORD dwFuture[(kDmlhBytes - 4) / 4];
};
static_assert(sizeof(AVIEXTHEADER) == kDmlhBytes);
