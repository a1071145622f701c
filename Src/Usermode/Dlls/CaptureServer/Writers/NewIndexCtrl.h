// Per-stream OpenDML index control: the stream's super index ('indx' in its 'strl' list) and the
// standard indexes written inside the 'movi' lists, built in memory and written and rewritten
// in the file exactly as held.
#pragma once

#include <cstddef>

#include "Mfc/AfxColl.h"
#include "Mfc/AfxObject.h"
#include "RiffChunk.h"
#include "RiffTypes.h"

class CLRiffGenerator;

// Index types (bIndexType) and longs per entry (wLongsPerEntry).
#define AVI_INDEX_OF_INDEXES 0x00
#define AVI_INDEX_OF_CHUNKS 0x01
#define AVI_INDEX_OF_TIMED_CHUNKS 0x02
#define AVI_INDEX_IS_DATA 0x80
#define AVI_INDEX_2FIELD 0x01  // subtype: two fields per frame
// Size bit of a standard index entry for a chunk that is not a key frame.
#define AVISTDINDEX_DELTAFRAME 0x80000000u

constexpr FOURCC kFccTcd1 = mmioFOURCC('t', 'c', 'd', '1');
constexpr FOURCC kFccTime = mmioFOURCC('t', 'i', 'm', 'e');

// The header every index buffer starts with.
struct AVIMETAINDEX {
  FOURCC fcc;
  DWORD cb;
  WORD wLongsPerEntry;
  BYTE bIndexSubType;
  BYTE bIndexType;
  DWORD nEntriesInUse;
  DWORD dwChunkId;
  ULONGLONG qwBaseOffset;  // standard index: base of its entry offsets; super index: 0
  DWORD dwReserved;
};
static_assert(sizeof(AVIMETAINDEX) == 32);
static_assert(offsetof(AVIMETAINDEX, wLongsPerEntry) == 8 && offsetof(AVIMETAINDEX, bIndexType) == 11);
static_assert(offsetof(AVIMETAINDEX, dwChunkId) == 16 && offsetof(AVIMETAINDEX, qwBaseOffset) == 20);

struct AVISUPERINDEXENTRY {
  ULONGLONG qwOffset;  // header of the standard index chunk
  DWORD dwSize;        // its data size (cb)
  DWORD dwDuration;
};
static_assert(sizeof(AVISUPERINDEXENTRY) == 16);

struct AVISTDINDEXENTRY {
  DWORD dwOffset;  // chunk data minus qwBaseOffset
  DWORD dwSize;    // data length, AVISTDINDEX_DELTAFRAME for non-key chunks
};
static_assert(sizeof(AVISTDINDEXENTRY) == 8);

constexpr DWORD kIndexHeaderBytes = sizeof(AVIMETAINDEX);
constexpr DWORD kDefaultIndexBytes = 16384;
constexpr DWORD kDefaultTimedIndexBytes = 27312;
constexpr DWORD kDefaultDataIndexBytes = 32768;
// Longs of entries an index holds at most (1022 super and 2044 standard entries by default).
constexpr DWORD kIndexEntryLongs = 4088;

// An index buffer: the header followed by its entries, cb + 8 bytes in all.
typedef AVIMETAINDEX* PAVIINDEX;

// The chunk id of a stream's standard index ("ix00": readers that walk a 'movi' list take an id
// that starts with two digits for stream data), or "indx" for stream -1.
FOURCC MakeIndexChunkId(int stream);
// A standard index chunk id, in either form ("ix00" or "00ix").
BOOL IsStdIndexChunkId(FOURCC ckid);
// The stream number in a chunk id: the two hexadecimal digits before "ix", else the last two.
int ChunkIdToStream(FOURCC ckid);
// Digits of a data chunk id ("01wb" -> 1).
int DataChunkIdToStream(FOURCC ckid);
// A zero-filled buffer (size 32 or less: the type's default) or NULL; free with FreeIndexBuffer.
PAVIINDEX AllocIndexBuffer(int stream, DWORD size, BYTE indexType, FOURCC chunkId, BYTE subType);
void FreeIndexBuffer(PAVIINDEX index);
// Entries the buffer can hold.
DWORD IndexCapacity(const AVIMETAINDEX* index);

class CNewIndexCtrl : public CObject {
 public:
  // A controller with the given super index (owned from here) or a new one, and a first standard
  // index; NULL when a buffer cannot be made.
  static CNewIndexCtrl* Create(int stream, PAVIINDEX superIndex, BYTE indexType, FOURCC chunkId, BYTE subType);
  ~CNewIndexCtrl() override;

  BOOL WriteSuperIndex(CLRiffGenerator* generator);
  void SetChunkId(FOURCC chunkId);
  BOOL SetBaseOffset(ULONGLONG base);
  // 1 when the index is full after this entry, 0 otherwise, -1 when it was full, -2 for an index
  // that takes no chunk entries.
  int AddEntry(DWORD offset, DWORD size);
  // FALSE when an index could not be written; it stays out of date for a later flush.
  BOOL FlushStdIndex(CLRiffGenerator* generator);
  // 0 new index started, 1 nothing to start (empty), -1 super index full, -2 no memory,
  // -3 the current index could not be written (it stays current).
  int NewStdIndex(CLRiffGenerator* generator);
  // Bytes the next flush adds to the file: the current standard index as a new chunk.
  LONGLONG PendingBytes() const;
  DWORD GetIndexDuration(const AVIMETAINDEX* index) const;
  PAVIINDEX GetStdIndex(int n) const;
  PAVIINDEX GetSuperIndex() const { return m_pSuper; }
  int GetStdIndexCount() const { return static_cast<int>(m_stdIndexes.GetSize()); }
  const CLRiffChunk& GetIndxChunk() const { return m_indxChunk; }
  void FreeIndexes();
  void SetSampleSize(DWORD sampleSize) { m_dwSampleSize = sampleSize; }

 private:
  CNewIndexCtrl() = default;
  PAVIINDEX CurrentStd() const;
  AVISUPERINDEXENTRY* SuperEntries() const;
  // Writes the super index at the position, with only the entries that point at written indexes.
  BOOL WriteSuperAt(CLRiffGenerator* generator);

  CLRiffChunk m_indxChunk;
  PAVIINDEX m_pSuper = nullptr;
  CPtrArray m_stdIndexes;  // PAVIINDEX, owned; the last one is current
  DWORD m_dwSampleSize = 0;
  BOOL m_bSuperDirty = FALSE;
  BOOL m_bStdDirty = FALSE;
};
