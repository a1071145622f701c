// A cached file that writes, descends into and ascends out of RIFF chunks, and pads with
// 'JUNK' chunks to alignments.
#pragma once

#include "CachedFile.h"
#include "Mfc/AfxObject.h"
#include "RiffChunk.h"

// PadToAlignment's alignment meaning "one sector" (512).
constexpr ULONGLONG kRiffSectorAlignment = ~0ull;
constexpr DWORD kRiffJunkPiece = 2560;
constexpr BYTE kRiffPadByte = 0xFF;

class CLRiffFile : public CObject, public CCachedFile {
 public:
  CLRiffFile();

  // Writes a chunk header at the position; a new chunk (owned by the caller) copied from the
  // template, marked created, or NULL on a short write (the file then ends where it did).
  CLRiffChunk* CreateChunk(const CLRiffChunk& templ);
  CLRiffChunk* CreateChunk(FOURCC ckid, FOURCC fccType);
  // Ends a chunk (back-patching the size of a created one); 0 on a failed write.
  BOOL Ascend(CLRiffChunk* chunk);
  // Reads the chunk head at the position; 0 on a short read.
  BOOL Descend(CLRiffChunk* chunk);
  // Pads with a 'JUNK' chunk so that the position becomes >= target and = target modulo the
  // alignment (kRiffSectorAlignment: 512; 0: never pads). 0 when the chunk cannot be written
  // (nothing of it stays).
  BOOL PadToAlignment(LONGLONG target, ULONGLONG alignment);

  // Alignment of the data of 'db', 'wb' and 'dc' chunks (0 = none). Only a power of two of 512
  // or more, and only before the first such chunk: unbuffered I/O depends on it.
  BOOL SetDataAlignment(ULONGLONG alignment);
  ULONGLONG GetDataAlignment() const { return m_llDataAlignment; }
  void NoteDataChunk() { m_bDataChunkBegun = TRUE; }

 private:
  BOOL WriteDword(DWORD value);

  ULONGLONG m_llDataAlignment;
  BOOL m_bDataChunkBegun;
};
