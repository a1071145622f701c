/*
 * Stores header copies by value in a ring that is allocated once and never grows. Append fills the
 * slot behind the newest entry; PopFront and Remove both end in RemoveLocked, which closes the gap
 * and relies on its caller to hold the lock. If the allocation fails, both array pointers stay
 * null, Capacity is 0 and the list acts as an empty one that refuses entries.
 */
#include "BufferList.h"

#include <algorithm>
#include <cstring>
#include <new>

CBufferList::CBufferList(DWORD capacity) : m_pFirst(nullptr), m_pEnd(nullptr) {
  InitializeCriticalSection(&m_Section);
  const DWORD slots = std::max(capacity, kMinCapacity);
  m_pFirst = new (std::nothrow) BUFFERHDR[slots]();
  if (m_pFirst) m_pEnd = m_pFirst + slots;
}

CBufferList::~CBufferList() {
  delete[] m_pFirst;
  DeleteCriticalSection(&m_Section);
}

BOOL CBufferList::IsEmpty() {
  CBufferListLock hold(*this);
  return m_dwCount == 0;
}

BOOL CBufferList::IsFull() {
  CBufferListLock hold(*this);
  // Without an array the count and the capacity are both 0, so the pointer test keeps such a list
  // from reporting itself full.
  return m_pFirst && m_dwCount == Capacity();
}

DWORD CBufferList::Count() {
  CBufferListLock hold(*this);
  return m_dwCount;
}

BUFFERHDR* CBufferList::Append(const BUFFERHDR* hdr) {
  if (!m_pFirst || !hdr) return nullptr;
  CBufferListLock hold(*this);
  // Tested under the lock: two appends racing for the last slot must not both get it.
  if (m_dwCount == Capacity()) return nullptr;
  BUFFERHDR* slot = SlotAt(m_dwCount);
  *slot = *hdr;
  ++m_dwCount;
  m_llFurthestEnd = std::max(m_llFurthestEnd, hdr->llPosition + static_cast<LONGLONG>(hdr->cbBuffer));
  return slot;
}

LONG CBufferList::PopFront(BUFFERHDR* out) {
  if (!m_pFirst || !out) return CACHE_E_INVALIDARG;
  CBufferListLock hold(*this);
  if (m_dwCount == 0) return CACHE_E_FAIL;
  BUFFERHDR* oldest = SlotAt(0);
  *out = *oldest;
  oldest->wLockCount = 0;  // Remove drops only unlocked entries
  RemoveLocked(oldest);
  return CACHE_S_OK;
}

LONG CBufferList::Remove(BUFFERHDR* entry) {
  if (!m_pFirst || !entry) return CACHE_S_OK;
  CBufferListLock hold(*this);
  RemoveLocked(entry);
  // Success is returned even if the entry stayed because it is locked or not in the list.
  return CACHE_S_OK;
}

void CBufferList::RemoveLocked(BUFFERHDR* entry) {
  if (entry < m_pFirst || entry >= m_pEnd || entry->wLockCount != 0) return;
  const DWORD capacity = Capacity();
  const DWORD slot = static_cast<DWORD>(entry - m_pFirst);
  // Turns an array slot back into an age: with capacity 10 and head 8, slot 1 gives 1 + 10 - 8 =
  // 3, the fourth oldest.
  const DWORD index = slot >= m_dwHead ? slot - m_dwHead : slot + capacity - m_dwHead;
  if (index >= m_dwCount) return;  // a free slot
  entry->hFile = nullptr;
  const DWORD behind = m_dwCount - 1 - index;
  // With 5 entries, index 1 has 3 behind it, so one older entry moves instead of three newer ones.
  if (index <= behind) {
    // The older entries move up by one and the ring starts one slot later.
    for (DWORD i = index; i > 0; --i) *SlotAt(i) = *SlotAt(i - 1);
    std::memset(SlotAt(0), 0, sizeof(BUFFERHDR));
    m_dwHead = m_dwHead + 1 == capacity ? 0 : m_dwHead + 1;
  } else {
    for (DWORD i = index; i < m_dwCount - 1; ++i) *SlotAt(i) = *SlotAt(i + 1);
    std::memset(SlotAt(m_dwCount - 1), 0, sizeof(BUFFERHDR));
  }
  if (--m_dwCount == 0) {
    m_dwHead = 0;
    m_llFurthestEnd = kNothingStored;
  }
}

void CBufferList::Clear() {
  if (!m_pFirst) return;
  CBufferListLock hold(*this);
  // Must run before the head is reset, because SlotAt counts from it. Locked entries are wiped
  // too.
  for (DWORD i = 0; i < m_dwCount; ++i) std::memset(SlotAt(i), 0, sizeof(BUFFERHDR));
  m_dwHead = 0;
  m_dwCount = 0;
  m_llFurthestEnd = kNothingStored;
}

LONGLONG CBufferList::FurthestEnd() {
  CBufferListLock hold(*this);
  return m_llFurthestEnd;
}

// One entry less than the count, by design of the index: 81 of 100 entries give 80.
DWORD CBufferList::FillPercent() {
  CBufferListLock hold(*this);
  if (!m_pFirst || m_dwCount == 0) return 0;
  if (m_dwCount == Capacity()) return 100;
  return (m_dwCount - 1) * 100 / Capacity();
}

LONG CBufferList::Visit(CBufferVisitor& visitor) { return VisitEach(visitor); }
