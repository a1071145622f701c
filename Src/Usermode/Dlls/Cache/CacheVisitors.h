// The visitors the memory cache runs over its lists (under the list's lock). Each is made on the
// stack by the cache operation that uses it. Internal to Pantrix.
//
// The searches run on every entry several times per cluster read: their tests are inline and the
// classes final, so that CBufferList::VisitEach calls them directly; what happens on a hit is
// out of line.
#pragma once

#include "BufferList.h"
#include "BufferRange.h"

class CMemoryCache;

// Points a request at the first entry whose window holds it; with the lock flag the entry's
// lock count goes up too.
class CLockVisitor final : public CBufferVisitor {
 public:
  CLockVisitor(BUFFERHDR* request, CMemoryCache* cache, BOOL lock)
      : m_pRequest(request), m_Range(BufferRange::FileRangeOf(request)), m_pCache(cache), m_bLock(lock) {}
  LONG Visit(BUFFERHDR* entry) override {
    if (BufferRange::IsIn(m_Range, entry) != BHDR_INWINDOW) return CACHE_S_OK;
    return Lock(entry);
  }

 private:
  LONG Lock(BUFFERHDR* entry);

  BUFFERHDR* m_pRequest;
  BufferRange::Request m_Range;  // of the request, which stays as it is until it is locked
  CMemoryCache* m_pCache;
  BOOL m_bLock;
};

// Unlocks the entry whose memory window holds a locked request; at a count of 0 the entry is
// released (window emptied, unpinned, releasable) and the released event is set.
class CUnlockVisitor final : public CBufferVisitor {
 public:
  CUnlockVisitor(BUFFERHDR* request, CMemoryCache* cache, HANDLE releasedEvent)
      : m_pRequest(request), m_Range(BufferRange::MemoryRangeOf(request)), m_pCache(cache),
        m_hReleasedEvent(releasedEvent) {}
  LONG Visit(BUFFERHDR* entry) override {
    if (BufferRange::IsInCached(m_Range, entry) != BHDR_INWINDOW) return CACHE_S_OK;
    return Unlock(entry);
  }
  BOOL Released() const { return m_bReleased; }

 private:
  LONG Unlock(BUFFERHDR* entry);

  BUFFERHDR* m_pRequest;
  BufferRange::Request m_Range;
  CMemoryCache* m_pCache;
  HANDLE m_hReleasedEvent;
  BOOL m_bReleased = FALSE;
};

// Unpins and unlocks every entry and makes it releasable.
class CResetVisitor final : public CBufferVisitor {
 public:
  CResetVisitor(CMemoryCache* cache, HANDLE releasedEvent) : m_pCache(cache), m_hReleasedEvent(releasedEvent) {}
  LONG Visit(BUFFERHDR* entry) override;

 private:
  CMemoryCache* m_pCache;
  HANDLE m_hReleasedEvent;
};

// Drops the first entry that may be dropped.
class CReleaseVisitor final : public CBufferVisitor {
 public:
  explicit CReleaseVisitor(CMemoryCache* cache) : m_pCache(cache) {}
  LONG Visit(BUFFERHDR* entry) override;
  BOOL Released() const { return m_bReleased; }

 private:
  CMemoryCache* m_pCache;
  BOOL m_bReleased = FALSE;
};

// Drops every droppable entry of one file, or of every file when the file is 0.
class CCleanVisitor final : public CBufferVisitor {
 public:
  CCleanVisitor(CMemoryCache* cache, HANDLE file) : m_pCache(cache), m_hFile(file) {}
  LONG Visit(BUFFERHDR* entry) override;

 private:
  CMemoryCache* m_pCache;
  HANDLE m_hFile;
};

// Finds the first entry whose window holds the request, else the last whose buffer holds it.
class CSearchVisitor final : public CBufferVisitor {
 public:
  explicit CSearchVisitor(const BUFFERHDR* request)
      : m_pRequest(request), m_Range(BufferRange::FileRangeOf(request)) {}
  LONG Visit(BUFFERHDR* entry) override {
    switch (BufferRange::IsIn(m_Range, entry)) {
      case BHDR_INWINDOW:
        m_pFound = entry;
        return CACHE_S_STOP;
      case BHDR_INBUFFER:
        m_pFound = entry;
        return CACHE_S_OK;
      default:
        return CACHE_S_OK;
    }
  }
  BUFFERHDR* Found() const { return m_pFound; }

 private:
  BUFFERHDR* m_pFound = nullptr;
  const BUFFERHDR* m_pRequest;
  BufferRange::Request m_Range;
};

class CCountVisitor final : public CBufferVisitor {
 public:
  LONG Visit(BUFFERHDR* entry) override;

  WORD m_wEntries = 0;
  WORD m_wLocked = 0;
  WORD m_wPinned = 0;
};
