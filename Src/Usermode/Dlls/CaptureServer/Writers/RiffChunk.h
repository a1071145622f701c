// One RIFF chunk as the generator tracks it: its header fields and where its data starts.
#pragma once

#include "Mfc/AfxObject.h"
#include "RiffTypes.h"

// State bits of CLRiffChunk::m_dwFlags; the low bits are the chunk's 'idx1' flags.
#define RIFFCHUNK_CREATED 0x10000000u    // written by this writer: its size is back-patched
#define RIFFCHUNK_SIZEKNOWN 0x20000000u  // its header was written with the right size
#define RIFFCHUNK_STATEBITS (RIFFCHUNK_CREATED | RIFFCHUNK_SIZEKNOWN)

class CLRiffChunk : public CObject {
 public:
  CLRiffChunk(FOURCC ckid = 0, FOURCC fccType = 0, DWORD cksize = 0, DWORD flags = 0);
  CLRiffChunk(const CLRiffChunk& other) = default;
  CLRiffChunk& operator=(const CLRiffChunk& other) = default;

  // 'RIFF' and 'LIST' carry a form or list type after the size.
  BOOL IsList() const { return m_ckid == kFccRiff || m_ckid == kFccList; }
  LONGLONG HeaderPosition() const { return m_llDataStart - kRiffHeaderBytes; }

  FOURCC m_ckid;
  DWORD m_cksize;
  FOURCC m_fccType;
  // First byte after the 8-byte header (a list's fccType). A 'movi' template carries the
  // position its first data chunk is wanted at instead.
  LONGLONG m_llDataStart;
  DWORD m_dwFlags;
  // The chunk's 'idx1' entry while it is open in the generator (-1: none).
  LONG m_nIndexEntry;
};
