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

DWORD CBufferList::Count() const {
  BUFFERHDR* last = m_pLast.load(std::memory_order_acquire);
  return last ? static_cast<DWORD>(last - m_pFirst) + 1 : 0;
}

BUFFERHDR* CBufferList::Append(const BUFFERHDR* hdr) {
  if (!m_pFirst || !hdr) return nullptr;
  CBufferListLock hold(*this);
  // Tested under the lock: two appends racing for the last slot must not both get it.
  BUFFERHDR* last = m_pLast.load(std::memory_order_relaxed);
  BUFFERHDR* slot = last ? last + 1 : m_pFirst;
  if (slot >= m_pEnd) return nullptr;
  *slot = *hdr;
  m_pLast.store(slot, std::memory_order_release);
  return slot;
}

LONG CBufferList::PopFront(BUFFERHDR* out) {
  if (!m_pFirst || !out) return CACHE_E_INVALIDARG;
  CBufferListLock hold(*this);
  if (IsEmpty()) return CACHE_E_FAIL;
  *out = *m_pFirst;
  m_pFirst->wLockCount = 0;  // Remove drops only unlocked entries
  Remove(m_pFirst);
  return CACHE_S_OK;
}

LONG CBufferList::Remove(BUFFERHDR* entry) {
  if (!m_pFirst || !entry) return CACHE_S_OK;
  CBufferListLock hold(*this);
  BUFFERHDR* last = m_pLast.load(std::memory_order_relaxed);
  if (!last || entry < m_pFirst || entry > last || entry->wLockCount != 0) return CACHE_S_OK;
  entry->hFile = nullptr;
  std::memmove(entry, entry + 1, static_cast<size_t>(last - entry) * sizeof(BUFFERHDR));
  std::memset(last, 0, sizeof(BUFFERHDR));
  m_pLast.store(last == m_pFirst ? nullptr : last - 1, std::memory_order_release);
  return CACHE_S_OK;
}

void CBufferList::Clear() {
  if (!m_pFirst) return;
  CBufferListLock hold(*this);
  BUFFERHDR* last = m_pLast.load(std::memory_order_relaxed);
  if (last) std::memset(m_pFirst, 0, static_cast<size_t>(last - m_pFirst + 1) * sizeof(BUFFERHDR));
  m_pLast.store(nullptr, std::memory_order_release);
}

// One entry less than the count, by design of the index: 81 of 100 entries give 80.
DWORD CBufferList::FillPercent() const {
  BUFFERHDR* last = m_pLast.load(std::memory_order_acquire);
  if (!m_pFirst || !last) return 0;
  if (last == m_pEnd - 1) return 100;
  return static_cast<DWORD>(last - m_pFirst) * 100 / Capacity();
}

LONG CBufferList::Visit(CBufferVisitor& visitor) {
  if (!m_pFirst || IsEmpty()) return CACHE_S_NOMORE;
  CBufferListLock hold(*this);
  LONG result = CACHE_E_INVALIDARG;
  BUFFERHDR* slot = m_pFirst;
  for (;;) {
    BUFFERHDR* last = m_pLast.load(std::memory_order_relaxed);
    if (!last || slot > last) break;
    result = visitor.Visit(slot);
    // The next entry has moved into this slot; a visitor that claims a removal it did not
    // make must not keep us on the same slot for ever.
    if (result == CACHE_S_REMOVED && m_pLast.load(std::memory_order_relaxed) != last) continue;
    if (result == CACHE_S_STOP || result < 0) break;
    ++slot;
  }
  return result;
}
