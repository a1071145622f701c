// CAVISource: the AVI source reader of Weftix. It reads AVI 1.0 and OpenDML files, and
// material made of segments of several files, and hands out samples as BUFFERHDRs whose bytes
// lie in its own read cache (its first base): a sample stays resident while it is locked, by
// the reader until ReleaseSample and by any caller's CMemoryCache::LockData until its Unlock.
// Streams are named by type ('vids', 'auds'); times are 100 ns units from the material start.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "AviFileFormat.h"
#include "AviMaterial.h"
#include "MemoryCache.h"
#include "User/WinBase.h"
#include "WeftixResult.h"

#define WEFTIX_API __attribute__((visibility("default")))

class WEFTIX_API CAVISource : public CMemoryCache {
 public:
  static constexpr REFERENCE_TIME kNoPosition = static_cast<REFERENCE_TIME>(0x8000000000000000ull);
  static constexpr DWORD kCacheBytes = 32u << 20;
  static constexpr DWORD kCacheShift = 16;
  static constexpr size_t kMaxSamples = 256;  // samples out at once

  CAVISource();
  ~CAVISource();

  // Life, and the segment commands' restart (Init) and return to the opened file (Reset).
  LONG Open(LPCSTR fileName);
  void Close();
  LONG Init();
  LONG Reset();

  // Layout of the material (its first file's headers and formats, which callers may change).
  void* __GetStreamPtr(FOURCC stream);
  AVIStreamHeader* StreamHead(FOURCC stream);
  void* StreamFormat(FOURCC stream);
  REFERENCE_TIME GetLength();
  MainAVIHeader* MainHeader();
  HANDLE WaitEvent() const { return m_hWaitEvent; }

  BOOL StreamEnabled(FOURCC stream);
  void __SetStream(FOURCC stream, BOOL on);

  // Playing.
  LONG Streaming(REFERENCE_TIME end, REFERENCE_TIME start);
  LONG Seek(REFERENCE_TIME time);
  void Stop();
  REFERENCE_TIME GetPosition(FOURCC stream);
  REFERENCE_TIME GetOffset(FOURCC stream);
  BUFFERHDR* GetNextSample(FOURCC stream, REFERENCE_TIME& time);
  BUFFERHDR* GetSample(FOURCC stream, REFERENCE_TIME time);
  void ReleaseSample(BUFFERHDR* sample);
  LONG SkipOne(FOURCC stream);
  // Why the last sample or open failed (WFX_OK when it did not).
  LONG LastResult();

  // Segments: times are 100 ns; a file "to" of 0 or less means the file's end; an index out of
  // range appends. `from` and `to` receive the segment's place in the material.
  LONG AddSegment(LPCSTR file, LONG value, LONGLONG fileFrom, LONGLONG fileTo, LONG index, LONGLONG* from, LONGLONG* to);
  LONG DelSegment(LONG index, LONGLONG from, LONGLONG to);
  LONG GetNextSegment(LONG index, LPCSTR* name, LONG* value, LONGLONG* fileFrom, LONGLONG* fileTo, LONGLONG* from,
                      LONGLONG* to);

 private:
  struct StreamState {
    BOOL present = FALSE;
    BOOL enabled = FALSE;
    AVIStreamHeader head{};
    std::vector<BYTE> format;
    LONGLONG next = 0;  // ordinal of the next sample in the play direction
  };
  struct SampleSlot {
    BUFFERHDR hdr;
    BOOL inUse;
    BOOL locked;
  };
  using WindowKey = std::pair<const AviMaterialFile*, DWORD>;

  // Where a pass has got to, kept across a change of the segment list.
  struct Place {
    BOOL forward;
    REFERENCE_TIME end;
    std::array<REFERENCE_TIME, 2> reached;
  };

  StreamState* State(FOURCC stream);
  LONG __Rebuild();
  LONG __RebuildInPlace(const Place& place);
  void __Position(REFERENCE_TIME time);
  LONGLONG __OrdinalFrom(FOURCC stream, REFERENCE_TIME time) const;
  Place __Place() const;
  void __Return(const Place& place);
  BOOL __InRange(FOURCC stream, LONGLONG ordinal) const;
  BUFFERHDR* __Deliver(FOURCC stream, LONGLONG ordinal);
  LONG __LockSample(const AviSegment& segment, FOURCC stream, size_t sample, BUFFERHDR& hdr);
  LONG __Hold(const AviMaterialFile& file, DWORD window);
  void __TrimHolds();
  void __ReleaseHolds();
  SampleSlot* __TakeSlot();
  LONG __EnsureCache();

  CRITICAL_SECTION m_Lock;
  HANDLE m_hWaitEvent;
  CAviMaterial m_Material;
  std::string m_OpenName;
  MainAVIHeader m_Main{};
  std::array<StreamState, 2> m_Streams;  // 'vids', 'auds'
  BOOL m_bStreaming = FALSE;  // between Streaming and Stop or Seek
  BOOL m_bForward = TRUE;
  REFERENCE_TIME m_rtEnd = 0;  // streaming ends here (forward: before it; reverse: after it)
  std::map<WindowKey, BUFFERHDR> m_Holds;
  std::vector<std::unique_ptr<SampleSlot>> m_Slots;
  LONG m_lLastResult = WFX_OK;
};
