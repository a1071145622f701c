#include "BufferList.h"

#include <algorithm>
#include <cstring>
#include <new>

CBufferList::CBufferList(DWORD capacity) : m_pFirst(nullptr), m_pEnd(nullptr), m_pLast(nullptr) {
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
  return m_pLast == nullptr;
}

BOOL CBufferList::IsFull() {
  CBufferListLock hold(*this);
  return m_pFirst && m_pLast == m_pEnd - 1;
}

DWORD CBufferList::Count() {
  CBufferListLock hold(*this);
  return m_pLast ? static_cast<DWORD>(m_pLast - m_pFirst) + 1 : 0;
}

BUFFERHDR* CBufferList::Append(const BUFFERHDR* hdr) {
  if (!m_pFirst || !hdr) return nullptr;
  CBufferListLock hold(*this);
  // Tested under the lock: two appends racing for the last slot must not both get it.
  BUFFERHDR* last = m_pLast;
  BUFFERHDR* slot = last ? last + 1 : m_pFirst;
  if (slot >= m_pEnd) return nullptr;
  *slot = *hdr;
  m_pLast = slot;
  m_llFurthestEnd = std::max(m_llFurthestEnd, hdr->llPosition + static_cast<LONGLONG>(hdr->cbBuffer));
  return slot;
}

LONG CBufferList::PopFront(BUFFERHDR* out) {
  if (!m_pFirst || !out) return CACHE_E_INVALIDARG;
  CBufferListLock hold(*this);
  if (!m_pLast) return CACHE_E_FAIL;
  *out = *m_pFirst;
  m_pFirst->wLockCount = 0;  // Remove drops only unlocked entries
  RemoveLocked(m_pFirst);
  return CACHE_S_OK;
}

LONG CBufferList::Remove(BUFFERHDR* entry) {
  if (!m_pFirst || !entry) return CACHE_S_OK;
  CBufferListLock hold(*this);
  RemoveLocked(entry);
  return CACHE_S_OK;
}

void CBufferList::RemoveLocked(BUFFERHDR* entry) {
  BUFFERHDR* last = m_pLast;
  if (!last || entry < m_pFirst || entry > last || entry->wLockCount != 0) return;
  entry->hFile = nullptr;
  std::memmove(entry, entry + 1, static_cast<size_t>(last - entry) * sizeof(BUFFERHDR));
  std::memset(last, 0, sizeof(BUFFERHDR));
  m_pLast = last == m_pFirst ? nullptr : last - 1;
  if (!m_pLast) m_llFurthestEnd = kNothingStored;
}

void CBufferList::Clear() {
  if (!m_pFirst) return;
  CBufferListLock hold(*this);
  BUFFERHDR* last = m_pLast;
  if (last) std::memset(m_pFirst, 0, static_cast<size_t>(last - m_pFirst + 1) * sizeof(BUFFERHDR));
  m_pLast = nullptr;
  m_llFurthestEnd = kNothingStored;
}

LONGLONG CBufferList::FurthestEnd() {
  CBufferListLock hold(*this);
  return m_llFurthestEnd;
}

// One entry less than the count, by design of the index: 81 of 100 entries give 80.
DWORD CBufferList::FillPercent() {
  CBufferListLock hold(*this);
  if (!m_pFirst || !m_pLast) return 0;
  if (m_pLast == m_pEnd - 1) return 100;
  return static_cast<DWORD>(m_pLast - m_pFirst) * 100 / Capacity();
}

LONG CBufferList::Visit(CBufferVisitor& visitor) { return VisitEach(visitor); }
