// A ring of preallocated capture buffers, handed between the library's callback, the feeder
// and the writer through each header's state word alone.
#pragma once

#include "BufferHdr.h"
#include "Win/WinTypes.h"

// Header state words (kept in wFlags).
enum BUFSTATE : WORD {
  BUFSTATE_FREE = 1,
  BUFSTATE_QUEUED = 2,
  BUFSTATE_FILLED = 3,
  BUFSTATE_WRITING = 5,
};

inline constexpr int kRingDefaultCount = 30;
inline constexpr DWORD kRingDefaultSize = 0x40000;
inline constexpr BYTE kRingFillByte = 0xCE;
// Free waits this many checks, this long apart, for the library to hand every buffer back.
inline constexpr int kRingFreeChecks = 10;
inline constexpr DWORD kRingFreeCheckMs = 30;

class CBufferRing {
 public:
  CBufferRing();
  // Frees nothing: Free does, once every buffer is back.
  ~CBufferRing() = default;
  CBufferRing(const CBufferRing&) = delete;
  CBufferRing& operator=(const CBufferRing&) = delete;

  LONG Alloc(int count, DWORD size);
  LONG Free();
  LONG GetFree(BUFFERHDR** hdr);
  LONG GetFilled(BUFFERHDR** hdr);
  LONG Release(BUFFERHDR* hdr);
  // Takes back the header GetFree just gave out, which the library refused.
  void Unget(BUFFERHDR* hdr);
  LONG CountBusy(int* count) const;

  static WORD State(const BUFFERHDR* hdr);
  static void SetState(BUFFERHDR* hdr, WORD state);

  bool HasMemory() const { return m_pHeaders != nullptr && m_pData != nullptr; }
  int Count() const { return m_nCount; }
  DWORD BufferSize() const { return m_cbBuffer; }
  BUFFERHDR* Header(int i) { return &m_pHeaders[i]; }

 private:
  int Advance(int index) const { return index + 1 == m_nCount ? 0 : index + 1; }

  int m_nCount;
  int m_cbHeader;
  int m_cbHeaders;
  BUFFERHDR* m_pHeaders;
  DWORD m_cbBuffer;
  DWORD m_cbData;
  BYTE* m_pData;
  int m_iNextFree;    // the feeder's
  int m_iNextFilled;  // the writer's; Release moves it past a dropped buffer
  int m_iNextRelease;
};
