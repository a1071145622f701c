/*
 * Holds a stream's super index and standard indexes as raw buffers laid out exactly as in the
 * file, and uses dirty flags to know which file copies are out of date. Entry n of the super index
 * describes standard index n, and the last standard index takes the new entries. The generator
 * adds entries as chunks end; a full index is flushed to the file and a new buffer follows it. The
 * super index is written once to claim its place and overwritten there later, so a buffer's size
 * must not change after allocation.
 */
#include "NewIndexCtrl.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "RiffFile.h"
#include "RiffGenerator.h"

namespace {

constexpr DWORD kSuperLongs = 4;
constexpr DWORD kStdLongs = 2;
constexpr DWORD kTimedLongs = 3;
constexpr DWORD kTcd1Longs = 7;
constexpr DWORD kTimeLongs = 4;
constexpr ULONGLONG kIndexChunkAlignment = 16;

char HexDigit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

// Matches the upper-case digits HexDigit writes: 'A' is 65, and 65 - 55 gives 10.
int DigitValue(char c) { return c < 'A' ? c - '0' : c - 55; }

DWORD DefaultSize(BYTE indexType) {
  switch (indexType) {
    case AVI_INDEX_OF_TIMED_CHUNKS: return kDefaultTimedIndexBytes;
    case AVI_INDEX_IS_DATA: return kDefaultDataIndexBytes;
    default: return kDefaultIndexBytes;
  }
}

BYTE* EntriesOf(const AVIMETAINDEX* index) {
  return const_cast<BYTE*>(reinterpret_cast<const BYTE*>(index)) + kIndexHeaderBytes;
}

}  // namespace

FOURCC MakeIndexChunkId(int stream) {
  if (stream == -1) return kFccIndx;
  // Upper-case hexadecimal, as the data chunk ids of the stream are written.
  return mmioFOURCC('i', 'x', HexDigit((stream >> 4) & 0xF), HexDigit(stream & 0xF));
}

BOOL IsStdIndexChunkId(FOURCC ckid) { return TwoccOf(ckid) == kTwoccIx || static_cast<WORD>(ckid) == kTwoccIx; }

// The first character of an id is its lowest byte. Both "ix1A" and "1Aix" give 1 * 16 + 10 = 26.
int ChunkIdToStream(FOURCC ckid) {
  char c[4] = {static_cast<char>(ckid), static_cast<char>(ckid >> 8), static_cast<char>(ckid >> 16),
               static_cast<char>(ckid >> 24)};
  bool ixLast = TwoccOf(ckid) == kTwoccIx;
  char first = ixLast ? c[0] : c[2];
  char second = ixLast ? c[1] : c[3];
  return DigitValue(first) * 16 + DigitValue(second);
}

int DataChunkIdToStream(FOURCC ckid) {
  return DigitValue(static_cast<char>(ckid)) * 16 + DigitValue(static_cast<char>(ckid >> 8));
}

DWORD IndexCapacity(const AVIMETAINDEX* index) {
  if (!index || index->wLongsPerEntry == 0) return 0;
  // Never more than the buffer holds, whatever size it was made with.
  DWORD longs = std::min<DWORD>(kIndexEntryLongs, (index->cb + 8 - kIndexHeaderBytes) / 4);
  // A default timed buffer has room for (27312 - 32) / 4 = 6820 longs, but the cap of 4088 leaves
  // 4088 / 3 = 1362 entries.
  return longs / index->wLongsPerEntry;
}

PAVIINDEX AllocIndexBuffer(int stream, DWORD size, BYTE indexType, FOURCC chunkId, BYTE subType) {
  if (size <= kIndexHeaderBytes) size = DefaultSize(indexType);
  WORD longs = 0;
  FOURCC fcc = MakeIndexChunkId(stream);
  switch (indexType) {
    case AVI_INDEX_OF_INDEXES:
      fcc = kFccIndx;
      longs = kSuperLongs;
      break;
    case AVI_INDEX_OF_CHUNKS: longs = kStdLongs; break;
    case AVI_INDEX_OF_TIMED_CHUNKS: longs = kTimedLongs; break;
    case AVI_INDEX_IS_DATA:
      if (chunkId == kFccTcd1) {
        longs = kTcd1Longs;
      } else if (chunkId == kFccTime) {
        longs = kTimeLongs;
      } else {
        return nullptr;
      }
      break;
    default: return nullptr;
  }
  // Whole longs only: the buffer is written as it stands.
  size = (size + 3) & ~3u;
  BYTE* raw = new (std::nothrow) BYTE[size]();
  if (!raw) return nullptr;
  PAVIINDEX index = reinterpret_cast<PAVIINDEX>(raw);
  index->fcc = fcc;
  // cb leaves out the 8 bytes of fcc and cb themselves, so code that writes or copies a whole
  // buffer uses cb + 8.
  index->cb = size - 8;
  index->wLongsPerEntry = longs;
  index->bIndexSubType = subType;
  index->bIndexType = indexType;
  // An id of 'indx' means the data chunk id is not known yet: dwChunkId stays 0 and SetChunkId
  // fills it in from the first chunk.
  if (indexType == AVI_INDEX_IS_DATA || chunkId != kFccIndx) index->dwChunkId = chunkId;
  return index;
}

void FreeIndexBuffer(PAVIINDEX index) { delete[] reinterpret_cast<BYTE*>(index); }

// -------------------------------------------------------------------------------------------------

CNewIndexCtrl* CNewIndexCtrl::Create(int stream, PAVIINDEX superIndex, BYTE indexType, FOURCC chunkId, BYTE subType) {
  PAVIINDEX super = superIndex ? superIndex : AllocIndexBuffer(stream, 0, AVI_INDEX_OF_INDEXES, chunkId, 0);
  if (!super) return nullptr;
  PAVIINDEX first = AllocIndexBuffer(stream, 0, indexType, chunkId, subType);
  if (!first) {
    // When creation fails, a super index passed in stays with the caller; only one made here is
    // freed.
    if (!superIndex) FreeIndexBuffer(super);
    return nullptr;
  }
  CNewIndexCtrl* ctrl = new CNewIndexCtrl;
  ctrl->m_pSuper = super;
  ctrl->m_stdIndexes.Add(first);
  // The super index counts the standard index being filled from the start, before that index has a
  // place in the file.
  super->nEntriesInUse = 1;
  ctrl->m_bSuperDirty = TRUE;
  ctrl->m_bStdDirty = TRUE;
  return ctrl;
}

CNewIndexCtrl::~CNewIndexCtrl() {
  // Clears the super index buffer as well, so it has to run before that buffer is freed.
  FreeIndexes();
  FreeIndexBuffer(m_pSuper);
}

PAVIINDEX CNewIndexCtrl::CurrentStd() const {
  INT_PTR n = m_stdIndexes.GetSize();
  return n ? static_cast<PAVIINDEX>(m_stdIndexes[n - 1]) : nullptr;
}

AVISUPERINDEXENTRY* CNewIndexCtrl::SuperEntries() const {
  return reinterpret_cast<AVISUPERINDEXENTRY*>(EntriesOf(m_pSuper));
}

PAVIINDEX CNewIndexCtrl::GetStdIndex(int n) const {
  if (n < 0 || n >= m_stdIndexes.GetSize()) return nullptr;
  return static_cast<PAVIINDEX>(m_stdIndexes[n]);
}

void CNewIndexCtrl::FreeIndexes() {
  if (m_pSuper) {
    std::memset(EntriesOf(m_pSuper), 0, m_pSuper->cb + 8 - kIndexHeaderBytes);
    m_pSuper->nEntriesInUse = 0;
  }
  for (INT_PTR i = 0; i < m_stdIndexes.GetSize(); ++i) FreeIndexBuffer(static_cast<PAVIINDEX>(m_stdIndexes[i]));
  m_stdIndexes.RemoveAll();
}

// Works on a copy so that the count in memory still covers the unwritten index. With three
// standard indexes of which two are in the file, the header written says 2. The image is cb + 8
// bytes whatever the count, which lets a rewrite fit exactly over the earlier one.
BOOL CNewIndexCtrl::WriteSuperAt(CLRiffGenerator* generator) {
  // An entry of a standard index not yet in the file would point readers at offset 0: the file
  // lists only those written (they are written in order, so they lead).
  std::vector<BYTE> image(reinterpret_cast<BYTE*>(m_pSuper), reinterpret_cast<BYTE*>(m_pSuper) + m_pSuper->cb + 8);
  AVIMETAINDEX* header = reinterpret_cast<AVIMETAINDEX*>(image.data());
  DWORD written = 0;
  while (written < m_pSuper->nEntriesInUse && SuperEntries()[written].qwOffset != 0) ++written;
  header->nEntriesInUse = written;
  CLRiffFile* file = generator->GetFile();
  return file->Write(image.data(), static_cast<DWORD>(image.size())) == image.size();
}

BOOL CNewIndexCtrl::WriteSuperIndex(CLRiffGenerator* generator) {
  CLRiffFile* file = generator ? generator->GetFile() : nullptr;
  if (!file || !file->PadToAlignment(0, kIndexChunkAlignment)) return FALSE;
  LONGLONG header = file->GetPosition();
  if (!WriteSuperAt(generator)) return FALSE;
  m_indxChunk = CLRiffChunk(kFccIndx, 0, m_pSuper->cb, RIFFCHUNK_CREATED | RIFFCHUNK_SIZEKNOWN);
  // A nonzero data start later tells FlushStdIndex that the super index has a place in the file to
  // be rewritten at.
  m_indxChunk.m_llDataStart = header + kRiffHeaderBytes;
  m_bSuperDirty = FALSE;
  return TRUE;
}

// Replaces only an id of 0, so the first data chunk names the index and later ids leave it as it
// is.
void CNewIndexCtrl::SetChunkId(FOURCC chunkId) {
  if (m_pSuper->dwChunkId == 0) {
    m_pSuper->dwChunkId = chunkId;
    m_bSuperDirty = TRUE;
  }
  PAVIINDEX std = CurrentStd();
  if (std && std->dwChunkId == 0) {
    std->dwChunkId = chunkId;
    m_bStdDirty = TRUE;
  }
}

// Entries already in the index are not recalculated, so the base belongs in place before the first
// entry is added. Returns 0 for index types that have no chunk offsets.
BOOL CNewIndexCtrl::SetBaseOffset(ULONGLONG base) {
  PAVIINDEX std = CurrentStd();
  if (!std || (std->bIndexType != AVI_INDEX_OF_CHUNKS && std->bIndexType != AVI_INDEX_OF_TIMED_CHUNKS)) return 0;
  if (std->qwBaseOffset != base) {
    std->qwBaseOffset = base;
    m_bStdDirty = TRUE;
  }
  return 1;
}

// Reports fullness along with the entry that causes it, so the caller can start the next index
// before another chunk arrives. With 2044 places, the 2044th entry returns 1 and a further one -1.
int CNewIndexCtrl::AddEntry(DWORD offset, DWORD size) {
  PAVIINDEX std = CurrentStd();
  if (!std || std->bIndexType != AVI_INDEX_OF_CHUNKS) return -2;
  DWORD capacity = IndexCapacity(std);
  if (std->nEntriesInUse >= capacity) return -1;
  AVISTDINDEXENTRY* entries = reinterpret_cast<AVISTDINDEXENTRY*>(EntriesOf(std));
  entries[std->nEntriesInUse++] = AVISTDINDEXENTRY{offset, size};
  m_bStdDirty = TRUE;
  return std->nEntriesInUse >= capacity ? 1 : 0;
}

// Adds up the durations of the entries in use. A super index sums the durations stored in its
// entries; a standard index counts one per chunk when the sample size is 0, else the whole samples
// in each chunk.
DWORD CNewIndexCtrl::GetIndexDuration(const AVIMETAINDEX* index) const {
  if (!index) return 0;
  const DWORD* longs = reinterpret_cast<const DWORD*>(EntriesOf(index));
  DWORD total = 0;
  for (DWORD i = 0; i < index->nEntriesInUse; ++i) {
    const DWORD* entry = longs + i * index->wLongsPerEntry;
    switch (index->bIndexType) {
      case AVI_INDEX_OF_INDEXES: total += entry[3]; break;
      case AVI_INDEX_OF_CHUNKS: {
        if (m_dwSampleSize == 0) {
          total += 1;
          break;
        }
        bool frames = (index->bIndexSubType == 0 && index->wLongsPerEntry == kStdLongs) ||
                      (index->bIndexSubType == AVI_INDEX_2FIELD && index->wLongsPerEntry == kTimedLongs);
        // The key frame bit must go before dividing: a size of 0x80001000 with 4-byte samples is
        // 4096 / 4 = 1024.
        if (frames) total += (entry[1] & ~AVISTDINDEX_DELTAFRAME) / m_dwSampleSize;
        break;
      }
      case AVI_INDEX_OF_TIMED_CHUNKS: total += entry[2]; break;
      default: break;
    }
  }
  return total;
}

// Counts the worst case for alignment. A default index takes 16376 + 8 bytes, plus 8 + 16 for the
// 'JUNK' before it, 16408 in all. An index already in the file is overwritten in place and adds
// nothing.
LONGLONG CNewIndexCtrl::PendingBytes() const {
  PAVIINDEX std = CurrentStd();
  if (!std || SuperEntries()[m_stdIndexes.GetSize() - 1].qwOffset != 0) return 0;
  return static_cast<LONGLONG>(std->cb) + 8 + kRiffHeaderBytes + static_cast<LONGLONG>(kIndexChunkAlignment);
}

// Brings the file up to date in two steps, the current standard index first and then the super
// index, because writing the first can change the offset, size and duration held in the second. An
// empty index that was never written is left out and stays dirty.
BOOL CNewIndexCtrl::FlushStdIndex(CLRiffGenerator* generator) {
  CLRiffFile* file = generator ? generator->GetFile() : nullptr;
  if (!file) return FALSE;
  BOOL ok = TRUE;
  PAVIINDEX std = CurrentStd();
  if (m_bStdDirty && std) {
    // The data chunk still open must be finished before an index lands behind it.
    generator->EndCurrentChunk();
  }
  // Read after the open chunk has ended, since ending it may add a pad byte and move the position.
  LONGLONG resume = file->GetPosition();
  if (m_bStdDirty && std) {
    AVISUPERINDEXENTRY& entry = SuperEntries()[m_stdIndexes.GetSize() - 1];
    DWORD duration = GetIndexDuration(std);
    // A nonzero offset means the chunk is already in the file. Its size has not changed, so it is
    // overwritten where it stands.
    if (entry.qwOffset != 0) {
      ok = file->Seek(static_cast<LONGLONG>(entry.qwOffset), 0) == static_cast<LONGLONG>(entry.qwOffset) &&
           file->Write(std, std->cb + 8) == std->cb + 8;
      if (ok) m_bStdDirty = FALSE;
    } else if (std->nEntriesInUse > 0) {
      ok = file->PadToAlignment(0, kIndexChunkAlignment);
      LONGLONG header = file->GetPosition();
      if (ok && file->Write(std, std->cb + 8) == std->cb + 8) {
        // Set only after a complete write, because WriteSuperAt and PendingBytes take a nonzero
        // offset to mean that the index is in the file.
        entry.qwOffset = static_cast<ULONGLONG>(header);
        entry.dwSize = std->cb;
        m_bSuperDirty = TRUE;
        m_bStdDirty = FALSE;
      } else if (ok) {
        // Half an index chunk would run past the end of its list.
        file->DropTail(header);
        ok = FALSE;
      }
      // The file has grown by the index, so writing goes on behind it and not at the earlier
      // position.
      resume = file->GetPosition();
    }
    if (duration != entry.dwDuration) {
      entry.dwDuration = duration;
      m_bSuperDirty = TRUE;
    }
  }
  if (m_bSuperDirty && m_indxChunk.m_llDataStart != 0) {
    file->Seek(m_indxChunk.HeaderPosition(), 0);
    if (WriteSuperAt(generator)) {
      m_bSuperDirty = FALSE;
    } else {
      ok = FALSE;
    }
  }
  file->Seek(resume, 0);
  return ok;
}

int CNewIndexCtrl::NewStdIndex(CLRiffGenerator* generator) {
  // A new index on top of one that is not in the file would lose the entries of the old one.
  if (!FlushStdIndex(generator) && m_bStdDirty) return -3;
  // Checked after the flush, so even the last index that fits has been written by then.
  if (m_pSuper->nEntriesInUse >= IndexCapacity(m_pSuper)) return -1;
  PAVIINDEX std = CurrentStd();
  if (!std || std->nEntriesInUse == 0) return 1;
  // The new buffer has the size, type and ids of the old one; the stream number is read back from
  // the old chunk id.
  PAVIINDEX next = AllocIndexBuffer(ChunkIdToStream(std->fcc), std->cb + 8, std->bIndexType, std->dwChunkId,
                                    std->bIndexSubType);
  if (!next) return -2;
  next->qwBaseOffset = std->qwBaseOffset;
  m_stdIndexes.Add(next);
  ++m_pSuper->nEntriesInUse;
  m_bSuperDirty = TRUE;
  m_bStdDirty = TRUE;
  return 0;
}
