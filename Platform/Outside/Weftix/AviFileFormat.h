// AVI and OpenDML blocks as they are stored in a file (little-endian), and the in-memory forms
// the reader hands out. Every size and count in them comes from the file: the parser checks
// each one against the chunk that holds it before use.
#pragma once

#include <cstddef>

#include "Win/MmReg.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

typedef DWORD FOURCC;

namespace AviFcc {
constexpr FOURCC Riff = MAKEFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC List = MAKEFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC Avi = MAKEFOURCC('A', 'V', 'I', ' ');
constexpr FOURCC Avix = MAKEFOURCC('A', 'V', 'I', 'X');
constexpr FOURCC Hdrl = MAKEFOURCC('h', 'd', 'r', 'l');
constexpr FOURCC Avih = MAKEFOURCC('a', 'v', 'i', 'h');
constexpr FOURCC Strl = MAKEFOURCC('s', 't', 'r', 'l');
constexpr FOURCC Strh = MAKEFOURCC('s', 't', 'r', 'h');
constexpr FOURCC Strf = MAKEFOURCC('s', 't', 'r', 'f');
constexpr FOURCC Indx = MAKEFOURCC('i', 'n', 'd', 'x');
constexpr FOURCC Odml = MAKEFOURCC('o', 'd', 'm', 'l');
constexpr FOURCC Dmlh = MAKEFOURCC('d', 'm', 'l', 'h');
constexpr FOURCC Movi = MAKEFOURCC('m', 'o', 'v', 'i');
constexpr FOURCC Rec = MAKEFOURCC('r', 'e', 'c', ' ');
constexpr FOURCC Idx1 = MAKEFOURCC('i', 'd', 'x', '1');
constexpr FOURCC Vids = MAKEFOURCC('v', 'i', 'd', 's');
constexpr FOURCC Auds = MAKEFOURCC('a', 'u', 'd', 's');
}  // namespace AviFcc

constexpr DWORD kAviChunkHeaderBytes = 8;   // FOURCC and size
constexpr DWORD kAviListHeaderBytes = 12;  // FOURCC, size and list type

#ifndef AVIF_HASINDEX
#define AVIF_HASINDEX 0x00000010u
#endif
#ifndef AVIF_WASCAPTUREFILE
#define AVIF_WASCAPTUREFILE 0x00010000u
#endif
constexpr DWORD kAviifKeyframe = 0x10;

struct MainAVIHeader {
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
static_assert(sizeof(MainAVIHeader) == 56);
static_assert(offsetof(MainAVIHeader, dwTotalFrames) == 16);
static_assert(offsetof(MainAVIHeader, dwWidth) == 32);

// The 'strh' chunk as stored: the frame rectangle in four 16-bit words.
struct AviStreamHeaderOnDisk {
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  SHORT rcFrame[4];
};
static_assert(sizeof(AviStreamHeaderOnDisk) == 56);
static_assert(offsetof(AviStreamHeaderOnDisk, dwScale) == 20);
static_assert(offsetof(AviStreamHeaderOnDisk, dwSampleSize) == 44);
static_assert(offsetof(AviStreamHeaderOnDisk, rcFrame) == 48);
// Files of the oldest writers end the header before the rectangle.
constexpr DWORD kStrhMinBytes = offsetof(AviStreamHeaderOnDisk, rcFrame);

// The stream header the reader hands out: the frame rectangle as a RECT.
struct AVIStreamHeader {
  FOURCC fccType;
  FOURCC fccHandler;
  DWORD dwFlags;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwInitialFrames;
  DWORD dwScale;
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;
  RECT rcFrame;
};
static_assert(sizeof(AVIStreamHeader) == 64);
static_assert(offsetof(AVIStreamHeader, rcFrame) == 48);

// One 'idx1' entry; the offset points at the chunk header, from 'movi' or from the file start.
struct AviOldIndexEntry {
  FOURCC dwChunkId;
  DWORD dwFlags;
  DWORD dwOffset;
  DWORD dwSize;
};
static_assert(sizeof(AviOldIndexEntry) == 16);

// The head shared by the super index ('indx') and the standard indexes ('ix##'), after the
// chunk header.
struct AviIndexHead {
  WORD wLongsPerEntry;
  BYTE bIndexSubType;
  BYTE bIndexType;
  DWORD nEntriesInUse;
  DWORD dwChunkId;
};
static_assert(sizeof(AviIndexHead) == 12);
constexpr BYTE kAviIndexOfIndexes = 0x00;
constexpr BYTE kAviIndexOfChunks = 0x01;
constexpr DWORD kIndexBodyBytes = 24;  // head plus 12 bytes (reserved words, or base offset)

struct AviSuperIndexEntry {
  ULONGLONG qwOffset;  // the 'ix##' chunk header
  DWORD dwSize;        // its size with the header
  DWORD dwDuration;
};
static_assert(sizeof(AviSuperIndexEntry) == 16);

struct AviStdIndexEntry {
  DWORD dwOffset;  // the data, from the index's base offset
  DWORD dwSize;    // bit 31 set: not a key frame
};
static_assert(sizeof(AviStdIndexEntry) == 8);
constexpr DWORD kStdIndexNotKey = 0x80000000u;
