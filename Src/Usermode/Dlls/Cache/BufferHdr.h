// BUFFERHDR: the buffer descriptor every module passes around. It names a stretch of a file
// (handle, 64-bit position), the memory that holds it, the wanted or valid part of that memory,
// a lock count and flag bits. Its layout is a binary interface between separately built modules
// and outside libraries, so it is fixed byte for byte (i386, little-endian, 40 bytes).
//
// This header depends only on the Win base types so that every user can include it alone.
#pragma once

#include <cstddef>

#include "CacheResult.h"
#include "PantrixApi.h"
#include "Win/WinTypes.h"

struct BUFFERHDR {
  DWORD cbSize;         // 40
  LPBYTE pData;         // start of the memory that holds the data
  DWORD cbBuffer;       // size of the whole buffer at pData
  DWORD dwOffset;       // first wanted (or valid) byte, from pData
  LONG dwLength;        // wanted (or valid) bytes from there; <= 0 asks for the bytes before
  HANDLE hFile;         // file handle or key; 0 marks an empty cache entry
  LONGLONG llPosition;  // file position of the byte at pData
  WORD wLockCount;
  WORD wFlags;          // BHDR_ bits; a state word in the capture ring
  DWORD dwReserved;     // zeroed by BHDR_Clear
};
typedef BUFFERHDR *PBUFFERHDR, *LPBUFFERHDR;

static_assert(sizeof(BUFFERHDR) == 40);
static_assert(offsetof(BUFFERHDR, cbSize) == 0);
static_assert(offsetof(BUFFERHDR, pData) == 4);
static_assert(offsetof(BUFFERHDR, cbBuffer) == 8);
static_assert(offsetof(BUFFERHDR, dwOffset) == 12);
static_assert(offsetof(BUFFERHDR, dwLength) == 16);
static_assert(offsetof(BUFFERHDR, hFile) == 20);
static_assert(offsetof(BUFFERHDR, llPosition) == 24);
static_assert(offsetof(BUFFERHDR, wLockCount) == 32);
static_assert(offsetof(BUFFERHDR, wFlags) == 34);
static_assert(offsetof(BUFFERHDR, dwReserved) == 36);

constexpr DWORD BHDR_SIZE = sizeof(BUFFERHDR);

// Flag bits of wFlags.
constexpr WORD BHDR_RELEASABLE = 0x0001;  // the cache entry may be dropped to make room
constexpr WORD BHDR_POSVALID = 0x0002;    // hFile and llPosition have been set
constexpr WORD BHDR_SLOTFREE = 0x0010;    // a device-ring slot is free
constexpr WORD BHDR_PINNED = 0x4000;      // the cache entry is never dropped while set
constexpr WORD BHDR_STILLFRAME = 0x8000;  // a DV still frame

// Highest lock count BHDR_Lock still raises.
constexpr WORD BHDR_MAXLOCK = 0xFFF0;

// Answers of BHDR_IsIn and BHDR_IsInCached.
constexpr LONG BHDR_OUTSIDE = 0;    // not inside the entry's buffer
constexpr LONG BHDR_INBUFFER = 1;   // inside the buffer, not wholly inside the valid window
constexpr LONG BHDR_INWINDOW = 2;   // wholly inside the valid window

extern "C" {
// Every one of them tolerates NULL headers.
PANTRIX_API void BHDR_Clear(BUFFERHDR* hdr);
PANTRIX_API BUFFERHDR* BHDR_SetFile(BUFFERHDR* hdr, HANDLE hFile, DWORD positionLow, LONG positionHigh, DWORD size);
PANTRIX_API BUFFERHDR* BHDR_SetData(BUFFERHDR* hdr, LPVOID pData, DWORD offset, LONG length);
PANTRIX_API LONG BHDR_Lock(BUFFERHDR* hdr);
PANTRIX_API LONG BHDR_Unlock(BUFFERHDR* hdr);
PANTRIX_API LONG BHDR_IsIn(const BUFFERHDR* request, const BUFFERHDR* entry);
PANTRIX_API LONG BHDR_IsInCached(const BUFFERHDR* request, const BUFFERHDR* entry);
}
