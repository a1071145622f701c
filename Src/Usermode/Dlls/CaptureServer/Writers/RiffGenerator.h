// Writes a whole RIFF file as a stream of chunks: a stack of open lists, back-patched sizes,
// 'JUNK' padding to alignments, the AVI 1.0 'idx1' index, and in OpenDML modes the per-stream
// index controllers and the split into further RIFF 'AVIX' pieces before the 2 GB mark.
#pragma once

#include "Mfc/AfxColl.h"
#include "Mfc/AfxTempl.h"
#include "NewIndexCtrl.h"
#include "RiffChunk.h"
#include "RiffFile.h"
#include "RiffTypes.h"

typedef DWORD RIFF_INDEX_MODE;
#define RIFF_INDEX_NONE 0u
#define RIFF_INDEX_IDX1 1u  // collect 'idx1' entries
#define RIFF_INDEX_ODML 2u  // OpenDML standard and super indexes

// Open flags of the generator's file (cached: unbuffered through the cache).
#define RIFF_OPEN_CACHED (CCF_CACHED | CCF_CREATE | 0x2u)
#define RIFF_OPEN_UNCACHED (CCF_CREATE | 0x2u)

constexpr LONGLONG kRiffSplitThreshold = 0x7FFB0000;
// Room kept per stream controller for the indexes still to come in a RIFF.
constexpr LONGLONG kRiffIndexReserve = 0x4000;
constexpr ULONGLONG kIdx1Alignment = 16;
// Streams that get an index controller.
constexpr int kMaxIndexedStreams = 100;

class CRiffIndexProvider {
 public:
  CRiffIndexProvider() = default;
  virtual ~CRiffIndexProvider();
  CRiffIndexProvider(const CRiffIndexProvider&) = delete;
  CRiffIndexProvider& operator=(const CRiffIndexProvider&) = delete;

  // The controller of a stream, or NULL.
  CNewIndexCtrl* GetIndexCtrl(int stream) const;
  int GetIndexCtrlCount() const { return static_cast<int>(m_aIndexCtrl.GetSize()); }

 protected:
  void DeleteIndexCtrls();

  CObArray m_aIndexCtrl;  // CNewIndexCtrl*, by stream number, owned
};

class CLRiffGenerator : public CRiffIndexProvider {
 public:
  CLRiffGenerator();
  ~CLRiffGenerator() override;

  BOOL Open(LPCSTR path, BOOL cached);
  // Ends every chunk and closes the file; 0 when the file lost data or could not be closed.
  BOOL Close();
  BOOL IsOpen() const { return m_pFile != nullptr; }

  BOOL BeginChunk(const CLRiffChunk& templ, BOOL hasData);
  BOOL WriteChunk(const CLRiffChunk& templ, const void* data, DWORD size);
  BOOL EndChunk(const CLRiffChunk& templ);
  // Takes the innermost open list back out of the file, as if it had never been begun: a list
  // whose first chunks could not go in.
  void DropList();
  BOOL WriteData(const void* data, DWORD size);
  void SetIndexMode(RIFF_INDEX_MODE mode);
  void ClearIndexMode(RIFF_INDEX_MODE bits);
  RIFF_INDEX_MODE GetIndexMode() const { return m_dwIndexMode; }
  // 0, -1 outside the OpenDML modes, -2 when the controller cannot be made or written.
  int CreateStreamIndex(int stream, BYTE indexType, FOURCC chunkId, BYTE subType);
  CLRiffChunk* GetTopChunk() const;
  void CloseAllChunks();
  // Ends the outermost open RIFF as the file's last: its 'idx1' when `templ` is an AVI's first
  // RIFF, then a 'JUNK' out to the file's alignment, so that the RIFF ends where the file does.
  // CloseAllChunks ends the outermost RIFF the same way, without the index.
  BOOL EndFinalRiff(const CLRiffChunk& templ);
  // An 'idx1' chunk stands whole in the file.
  BOOL HasIdx1() const { return m_bIdx1Written; }

  // Over every controller, from the highest stream number down.
  void SetIndexBaseOffsets(ULONGLONG base);
  void NewStdIndexes();
  // FALSE when an index could not be written.
  BOOL FlushStdIndexes();

  // Ends the data chunk begun last, unless an index entry is being added right now.
  void EndCurrentChunk();
  CLRiffFile* GetFile() const { return m_pFile; }
  LONGLONG GetRiffBase() const { return m_llRiffBase; }
  // Smaller pieces than the 2 GB default (tests, small media).
  void SetSplitThreshold(LONGLONG bytes) { m_llSplitThreshold = bytes; }
  INT_PTR GetIdx1EntryCount() const { return m_aIdx1.GetSize(); }
  const AVIINDEXENTRY* GetIdx1Entries() const { return m_aIdx1.GetData(); }

 private:
  BOOL WriteIdx1();
  BOOL PopList();
  void AddIndexEntry(CLRiffChunk* chunk);
  void CheckSplit(const CLRiffChunk& templ);
  // What a chunk begun from `templ` adds to its RIFF: header, data, pad byte, alignment padding
  // and its 'idx1' entry.
  LONGLONG ChunkBytes(const CLRiffChunk& templ) const;
  // Bytes the file still needs behind the chunk being written: indexes, split heads, the end.
  LONGLONG CloseReserve() const;
  BOOL PadPending(LONGLONG target, ULONGLONG alignment);
  void DeleteChunkStack();
  void DeleteCurrent();

  CLRiffFile* m_pFile;
  CLRiffChunk* m_pCurrent;  // owned unless it is a list, which the stack owns
  CObArray m_aChunkStack;   // CLRiffChunk*, outermost first, owned
  CArray<AVIINDEXENTRY, AVIINDEXENTRY&> m_aIdx1;
  LONGLONG m_llIdx1Base;
  RIFF_INDEX_MODE m_dwIndexMode;
  BOOL m_bPendingAlignment;
  LONGLONG m_llSplitThreshold;
  LONGLONG m_llRiffBase;
  BOOL m_bGuard;
  BOOL m_bIdx1Written;
};
