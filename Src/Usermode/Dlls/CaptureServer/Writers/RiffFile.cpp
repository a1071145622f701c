/*
 * Writes and reads RIFF chunk headers at the current file position. CreateChunk puts down a
 * header, the caller writes the data, and Ascend fills in the size, so the position must stand at
 * the end of the data when Ascend is called. PadToAlignment uses the same pair to fill gaps with a
 * 'JUNK' chunk.
 */
#include "RiffFile.h"

#include <algorithm>
#include <cstring>

CLRiffFile::CLRiffFile() : m_llDataAlignment(0), m_bDataChunkBegun(FALSE) {}

BOOL CLRiffFile::WriteDword(DWORD value) { return Write(&value, sizeof value) == sizeof value; }

CLRiffChunk* CLRiffFile::CreateChunk(const CLRiffChunk& templ) {
  LONGLONG header = GetPosition();
  DWORD head[3] = {templ.m_ckid, templ.m_cksize, templ.m_fccType};
  DWORD bytes = templ.IsList() ? kRiffListHeaderBytes : kRiffHeaderBytes;
  if (Write(head, bytes) != bytes) {
    DropTail(header);
    return nullptr;
  }
  CLRiffChunk* chunk = new CLRiffChunk(templ);
  chunk->m_dwFlags |= RIFFCHUNK_CREATED;
  chunk->m_llDataStart = header + kRiffHeaderBytes;
  return chunk;
}

CLRiffChunk* CLRiffFile::CreateChunk(FOURCC ckid, FOURCC fccType) { return CreateChunk(CLRiffChunk(ckid, fccType)); }

BOOL CLRiffFile::Ascend(CLRiffChunk* chunk) {
  if (!chunk) return 0;
  // A chunk that was read is skipped, along with the pad byte after an odd size.
  if (!(chunk->m_dwFlags & RIFFCHUNK_CREATED)) {
    Seek(chunk->m_llDataStart + chunk->m_cksize + (chunk->m_cksize & 1), 0);
    return 1;
  }
  if (chunk->m_dwFlags & RIFFCHUNK_SIZEKNOWN) return 1;
  // The size leaves out the pad byte. With data starting at 108 and the position at 113, it is 5;
  // the pad moves the end to 114 and the size is patched at 104.
  chunk->m_cksize = static_cast<DWORD>(GetPosition() - chunk->m_llDataStart);
  if (chunk->m_cksize & 1) {
    if (Write(&kRiffPadByte, 1) != 1) return 0;
  }
  LONGLONG end = GetPosition();
  Seek(chunk->m_llDataStart - 4, 0);
  BOOL ok = WriteDword(chunk->m_cksize);
  Seek(end, 0);
  return ok;
}

BOOL CLRiffFile::Descend(CLRiffChunk* chunk) {
  if (!chunk) return 0;
  LONGLONG header = GetPosition();
  DWORD head[2] = {};
  if (Read(head, sizeof head) != sizeof head) return 0;
  chunk->m_ckid = head[0];
  chunk->m_cksize = head[1];
  chunk->m_fccType = 0;
  chunk->m_dwFlags = 0;
  chunk->m_llDataStart = header + kRiffHeaderBytes;
  if (chunk->IsList()) {
    if (Read(&chunk->m_fccType, 4) != 4) return 0;
  }
  return 1;
}

// The gap must hold at least the 8-byte 'JUNK' header. From position 100 to a multiple of 16, the
// earliest end is 108, which rounds up to 112 and leaves 4 data bytes.
BOOL CLRiffFile::PadToAlignment(LONGLONG target, ULONGLONG alignment) {
  if (alignment == 0) return 1;
  if (alignment == kRiffSectorAlignment) alignment = UserFiles::kSectorSize;
  LONGLONG a = static_cast<LONGLONG>(alignment);
  // The % operator keeps the sign of its left side, and target - low is often negative; this
  // brings the result into 0 to a - 1.
  auto mod = [a](LONGLONG v) { return ((v % a) + a) % a; };
  LONGLONG p = GetPosition();
  if (p >= target && mod(p - target) == 0) return 1;
  LONGLONG low = std::max(p + static_cast<LONGLONG>(kRiffHeaderBytes), target);
  LONGLONG end = low + mod(target - low);
  CLRiffChunk* junk = CreateChunk(kFccJunk, 0);
  if (!junk) return 0;
  // Chunks start on even positions, so the data length is even and no pad byte follows.
  LONGLONG data = end - p - kRiffHeaderBytes;
  static const BYTE zeros[kRiffJunkPiece] = {};
  BOOL ok = 1;
  while (ok && data > 0) {
    DWORD piece = static_cast<DWORD>(std::min<LONGLONG>(data, kRiffJunkPiece));
    ok = Write(zeros, piece) == piece;
    data -= piece;
  }
  ok = ok && Ascend(junk);
  delete junk;
  // A half-written pad would leave a chunk that runs past what follows it.
  if (!ok) DropTail(p);
  return ok;
}

BOOL CLRiffFile::SetDataAlignment(ULONGLONG alignment) {
  // Once data chunks exist the alignment is fixed; asking for the same value again still succeeds.
  if (m_bDataChunkBegun) return alignment == m_llDataAlignment;
  bool powerOfTwo = (alignment & (alignment - 1)) == 0;
  if (alignment != 0 && (alignment < UserFiles::kSectorSize || !powerOfTwo)) return FALSE;
  m_llDataAlignment = alignment;
  return TRUE;
}
