#include "CacheVisitors.h"

#include "MemoryCache.h"

namespace {
// An entry whose data may go: its window is emptied and it no longer stays pinned.
void Release(BUFFERHDR* entry) {
  entry->dwOffset = entry->cbBuffer;
  entry->dwLength = 0;
  entry->wFlags = static_cast<WORD>((entry->wFlags & ~BHDR_PINNED) | BHDR_RELEASABLE);
}
}  // namespace

LONG CLockVisitor::Lock(BUFFERHDR* entry) {
  if (m_pCache->TryToLock(m_pRequest, entry) != CACHE_S_OK) return CACHE_S_OK;
  if (m_bLock) BHDR_Lock(entry);
  return CACHE_S_STOP;
}

LONG CUnlockVisitor::Unlock(BUFFERHDR* entry) {
  if (BHDR_Unlock(entry) == 0) {
    Release(entry);
    m_bReleased = TRUE;
    if (m_hReleasedEvent) SetEvent(m_hReleasedEvent);
  }
  return CACHE_S_STOP;
}

LONG CResetVisitor::Visit(BUFFERHDR* entry) {
  const bool wasUnlocked = entry->wLockCount == 0;
  Release(entry);
  entry->wLockCount = 0;
  if (wasUnlocked && m_hReleasedEvent) SetEvent(m_hReleasedEvent);
  return CACHE_S_OK;
}

LONG CReleaseVisitor::Visit(BUFFERHDR* entry) {
  if (m_pCache->TryToRelease(entry) != CACHE_S_OK) return CACHE_S_OK;
  m_bReleased = TRUE;
  return CACHE_S_STOP;
}

// A file of 0 means every file, so cleaning everything leaves no entry behind.
LONG CCleanVisitor::Visit(BUFFERHDR* entry) {
  if (m_hFile && entry->hFile != m_hFile) return CACHE_S_OK;
  return m_pCache->TryToRelease(entry) == CACHE_S_OK ? CACHE_S_REMOVED : CACHE_S_OK;
}

LONG CCountVisitor::Visit(BUFFERHDR* entry) {
  ++m_wEntries;
  if (entry->wLockCount > 0) ++m_wLocked;
  if (entry->wFlags & BHDR_PINNED) ++m_wPinned;
  return CACHE_S_OK;
}
