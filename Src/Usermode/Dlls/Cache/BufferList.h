// CBufferList: a fixed array of BUFFERHDR copies in insertion order, with its own (re-entrant)
// critical section. Whole-list searches and changes are visitors run under that lock. Internal
// to Pantrix; the memory cache keeps two of them.
//
// The entries are kept as a ring inside the array: the oldest is at m_dwHead, the others follow
// it and wrap to the array's start. The cache mostly drops its oldest entries, so a removal moves
// whichever side of the ring is shorter, and dropping the oldest moves nothing at all.
#pragma once

#include <climits>

#include "BufferHdr.h"
#include "CacheResult.h"
#include "User/WinBase.h"
#include "Win/WinTypes.h"

class CBufferVisitor {
 public:
  // CACHE_S_OK goes on, CACHE_S_REMOVED visits the same slot again, CACHE_S_STOP or a
  // negative result stops.
  virtual LONG Visit(BUFFERHDR* entry) = 0;

 protected:
  ~CBufferVisitor() = default;
};

class CBufferList {
 public:
  static constexpr DWORD kMinCapacity = 10;

  explicit CBufferList(DWORD capacity);
  ~CBufferList();
  CBufferList(const CBufferList&) = delete;
  CBufferList& operator=(const CBufferList&) = delete;

  // The stored copy (valid while the caller holds the lock), or NULL when full or without array.
  BUFFERHDR* Append(const BUFFERHDR* hdr);
  LONG PopFront(BUFFERHDR* out);
  // Drops a stored entry whose lock count is 0; the entries on one side of it move up to close
  // the gap, so pointers to stored entries do not outlive a removal.
  LONG Remove(BUFFERHDR* entry);
  void Clear();
  DWORD FillPercent();
  LONG Visit(CBufferVisitor& visitor);
  // The same walk for a visitor of a final type: its Visit is then called directly, and the
  // short tests of the cache's searches are inlined into the walk.
  template <class TVisitor>
  LONG VisitEach(TVisitor& visitor);

  // No stored entry's buffer reaches past this file position: the furthest end of every entry
  // appended since the list was last empty (removals leave it, so it may lie further out than
  // the entries that remain). A search for bytes that end beyond it need not walk the list.
  LONGLONG FurthestEnd();

  BOOL IsEmpty();
  BOOL IsFull();
  DWORD Count();
  DWORD Capacity() const { return static_cast<DWORD>(m_pEnd - m_pFirst); }

  // For callers that make several calls as one step (the section is re-entrant).
  void Lock() { EnterCriticalSection(&m_Section); }
  void Unlock() { LeaveCriticalSection(&m_Section); }

 private:
  void RemoveLocked(BUFFERHDR* entry);
  // The slot of the entry at an index counted from the oldest (index < capacity).
  BUFFERHDR* SlotAt(DWORD index) const {
    DWORD slot = m_dwHead + index;
    const DWORD capacity = Capacity();
    if (slot >= capacity) slot -= capacity;
    return m_pFirst + slot;
  }

  CRITICAL_SECTION m_Section;
  BUFFERHDR* m_pFirst;  // the array
  BUFFERHDR* m_pEnd;
  // Where the oldest entry is, and how many there are. Read and written under the lock only (the
  // emptiness tests too: other threads change them).
  DWORD m_dwHead = 0;
  DWORD m_dwCount = 0;
  LONGLONG m_llFurthestEnd = kNothingStored;  // under the lock
  static constexpr LONGLONG kNothingStored = LLONG_MIN;
};

// Holds a list's lock for a scope.
class CBufferListLock {
 public:
  explicit CBufferListLock(CBufferList& list) : m_List(list) { m_List.Lock(); }
  ~CBufferListLock() { m_List.Unlock(); }
  CBufferListLock(const CBufferListLock&) = delete;
  CBufferListLock& operator=(const CBufferListLock&) = delete;

 private:
  CBufferList& m_List;
};

template <class TVisitor>
LONG CBufferList::VisitEach(TVisitor& visitor) {
  if (!m_pFirst) return CACHE_S_NOMORE;
  CBufferListLock hold(*this);
  if (m_dwCount == 0) return CACHE_S_NOMORE;
  LONG result = CACHE_E_INVALIDARG;
  for (DWORD index = 0; index < m_dwCount;) {
    const DWORD count = m_dwCount;
    result = visitor.Visit(SlotAt(index));
    // The next entry now has this index; a visitor that claims a removal it did not make must
    // not keep us on the same index for ever.
    if (result == CACHE_S_REMOVED && m_dwCount != count) continue;
    if (result == CACHE_S_STOP || result < 0) break;
    ++index;
  }
  return result;
}
