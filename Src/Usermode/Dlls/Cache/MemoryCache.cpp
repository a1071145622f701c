#include "MemoryCache.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "BufferRange.h"
#include "CacheVisitors.h"
#include "ReadSection.h"
#include "User/DebugApi.h"
#include "User/FileApi.h"
#include "User/MemoryApi.h"

namespace {

HANDLE NewAutoResetEvent() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void Signal(HANDLE event) {
  if (event) SetEvent(event);
}

}  // namespace

CMemoryCache::CMemoryCache()
    : m_dwState(0),
      m_pMemory(nullptr),
      m_bOwnMemory(FALSE),
      m_NeedList(kNeedCapacity),
      m_CacheList(kCacheCapacity),
      m_hReadThread(nullptr),
      m_pValidBlocks(nullptr),
      m_hNeedEvent(NewAutoResetEvent()),
      m_hReleasedEvent(NewAutoResetEvent()),
      m_hIdleEvent(nullptr),
      m_hFullEvent(nullptr),
      m_pfnRead(nullptr),
      m_bReadLocking(TRUE),
      m_nBlockShift(kDefaultShift),
      m_cbBlock(1u << kDefaultShift),
      m_hThreadReadFile(nullptr),
      m_bThreadReadCleaned(FALSE) {}

CMemoryCache::~CMemoryCache() {
  __Clean();
  if (m_hNeedEvent) CloseHandle(m_hNeedEvent);
  if (m_hReleasedEvent) CloseHandle(m_hReleasedEvent);
}

CMemoryCache& CMemoryCache::operator=(const CMemoryCache& other) {
  if (&other == this) return *this;
  m_hIdleEvent = other.m_hIdleEvent.load();
  m_hFullEvent = other.m_hFullEvent.load();
  m_pfnRead = other.m_pfnRead.load();
  m_bReadLocking = other.m_bReadLocking.load();
  return *this;
}

// ---- set-up ------------------------------------------------------------------------------

LONG CMemoryCache::Init(DWORD size, LPVOID memory, DWORD shift) {
  __Clean();  // with the old block size: the old entries still name the old blocks
  if (shift < kMinShift || shift > kMaxShift) return CACHE_E_FAIL;
  m_nBlockShift = shift;
  m_cbBlock = 1u << shift;
  const DWORD mask = m_cbBlock - 1;

  if (memory) {
    size &= ~mask;
    m_pMemory = static_cast<LPBYTE>(memory);
    m_bOwnMemory = FALSE;
  } else {
    if (size > 0xFFFFFFFFu - mask) return CACHE_E_FAIL;
    size = (size + mask) & ~mask;
    if (size == 0) return CACHE_E_FAIL;
    m_pMemory = static_cast<LPBYTE>(GlobalAlloc(GMEM_FIXED, size));
    if (!m_pMemory) return CACHE_E_FAIL;
    m_bOwnMemory = TRUE;
  }

  const DWORD blocks = size >> shift;
  m_pValidBlocks = blocks ? new (std::nothrow) CBitArray(blocks) : nullptr;
  if (!m_pValidBlocks || !m_pValidBlocks->Valid()) {
    __Clean();
    return CACHE_E_FAIL;
  }

  m_dwState = kActive;
  m_hReadThread = CreateThread(nullptr, kReadThreadStack, __ReadThreadProc, this, 0, nullptr);
  Sleep(0);
  if (!m_hReadThread) {
    __Clean();
    return CACHE_E_FAIL;
  }
  return CACHE_S_OK;
}

void CMemoryCache::AddUser(HANDLE idleEvent, HANDLE fullEvent, DWORD) {
  m_hIdleEvent = idleEvent;
  m_hFullEvent = fullEvent;
}

void CMemoryCache::SetReadFunction(PFNCACHEREAD read) { m_pfnRead = read; }

void CMemoryCache::EnableReadLocking(BOOL enable) { m_bReadLocking = enable; }

BOOL CMemoryCache::IsActive() const { return m_dwState.load() != 0; }

DWORD CMemoryCache::__BlockCount() const { return m_pValidBlocks ? m_pValidBlocks->Last() : 0; }

BOOL CMemoryCache::GetCacheMemory(LPBYTE* memory, DWORD* size) {
  if (memory) *memory = nullptr;
  if (size) *size = 0;
  if (!m_pMemory || !m_pValidBlocks) return FALSE;
  if (memory) *memory = m_pMemory;
  if (size) *size = m_cbBlock * __BlockCount();
  return TRUE;
}

// Touches two words of every block so that the area's pages are present before playback. Two
// words reach every page of a block of up to two pages; a larger block has a word of each of its
// other pages touched too, or most of its pages would still fault during playback.
void CMemoryCache::CommitMem() {
  if (!m_pMemory) return;
  const DWORD blocks = __BlockCount();
  for (DWORD i = 0; i < blocks; ++i) {
    const volatile BYTE* block = m_pMemory + (i << m_nBlockShift);
    (void)*reinterpret_cast<const volatile DWORD*>(block);
    (void)*reinterpret_cast<const volatile DWORD*>(block + m_cbBlock / 2);
    for (DWORD page = kPageBytes; page < m_cbBlock; page += kPageBytes)
      (void)*reinterpret_cast<const volatile DWORD*>(block + page);
  }
}

// ---- blocks ------------------------------------------------------------------------------

DWORD CMemoryCache::__BlockPos(const BYTE* address) {
  if (!m_pMemory || address < m_pMemory) return kNoBlock;
  return static_cast<DWORD>(address - m_pMemory) >> m_nBlockShift;
}

LPBYTE CMemoryCache::__BlockPtr(DWORD index) {
  if (!m_pMemory || !m_pValidBlocks || index >= __BlockCount()) return nullptr;
  return m_pMemory + (index << m_nBlockShift);
}

LONG CMemoryCache::__GetClusterData(const BUFFERHDR* request, LONGLONG* start, DWORD* length, DWORD* blocks) {
  if (!request) return CACHE_E_FAIL;
  const LONGLONG p = request->llPosition + static_cast<LONGLONG>(request->dwOffset);
  const LONGLONG e = p + request->dwLength;
  const LONGLONG lo = std::min(p, e);
  const LONGLONG hi = std::max(p, e);
  const LONGLONG block = m_cbBlock;
  const LONGLONG first = lo & ~(block - 1);  // rounds down, negative positions too
  const LONGLONG end = (hi + block - 1) & ~(block - 1);
  const DWORD bytes = static_cast<DWORD>(end - first);
  const DWORD count = static_cast<DWORD>((static_cast<ULONGLONG>(end - first) + block - 1) >> m_nBlockShift);
  if (start) *start = first;
  if (length) *length = bytes;
  if (blocks) *blocks = count;
  return count > __BlockCount() ? CACHE_E_FAIL : CACHE_S_OK;
}

// Drops at most one entry that may be dropped. Under the m_CacheList lock.
BOOL CMemoryCache::__ReleaseOne() {
  CReleaseVisitor release(this);
  m_CacheList.VisitEach(release);
  return release.Released();
}

// One bounded wait for an entry to become releasable, made without the list lock so that the
// callers who unlock can get in.
void CMemoryCache::__WaitForRoom() {
  if (m_hReleasedEvent)
    WaitForSingleObject(m_hReleasedEvent, kRoomWaitMs);
  else
    Sleep(kNoEventWaitMs);
}

// Finds and marks a free run of blocks for a read. The run is marked before the read so that
// a concurrent read (the read thread and a LockRead caller) cannot pick the same blocks.
DWORD CMemoryCache::__ReserveBlocks(DWORD count, BOOL wait) {
  for (;;) {
    {
      CBufferListLock hold(m_CacheList);
      if (!m_pValidBlocks) return kNoBlock;
      const DWORD first = m_pValidBlocks->FindFree(count);
      if (first != kNoBlock) {
        m_pValidBlocks->Set(first, first + count - 1);
        return first;
      }
      if (__ReleaseOne()) continue;
      Signal(m_hFullEvent);
      if (!wait || !m_hReleasedEvent) return kNoBlock;
    }
    __WaitForRoom();
    if (!IsActive()) return kNoBlock;
  }
}

void CMemoryCache::__FreeBlocks(DWORD first, DWORD count) {
  if (count == 0) return;
  CBufferListLock hold(m_CacheList);
  if (m_pValidBlocks) m_pValidBlocks->Reset(first, first + count - 1);
}

// ---- reading -----------------------------------------------------------------------------

BOOL CMemoryCache::__ReadCluster(HANDLE file, LPBYTE memory, LONGLONG start, DWORD* bytes) {
  if (PFNCACHEREAD read = m_pfnRead) {
    if (!m_bReadLocking) return read(file, memory, start, bytes) != 0;
    CReadSectionLock hold;
    return read(file, memory, start, bytes) != 0;
  }
  CReadSectionLock hold;
  LONG high = static_cast<LONG>(static_cast<ULONGLONG>(start) >> 32);
  SetLastError(ERROR_SUCCESS);
  const DWORD low = SetFilePointer(file, static_cast<LONG>(static_cast<DWORD>(start)), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return FALSE;
  DWORD got = 0;
  const BOOL ok = ReadFile(file, memory, *bytes, &got, nullptr);
  *bytes = got;
  return ok;
}

// Adds a finished entry to m_CacheList. While the list is full an entry is dropped; when none
// can be, the full event tells the caller, and only the waiting form waits (without the lock)
// for one to become releasable. Under the m_CacheList lock; NULL when it could not be stored.
BUFFERHDR* CMemoryCache::__Store(const BUFFERHDR& entry, BOOL wait) {
  for (;;) {
    if (BUFFERHDR* stored = m_CacheList.Append(&entry)) return stored;
    if (__ReleaseOne()) continue;
    Signal(m_hFullEvent);
    if (!wait) return nullptr;
    m_CacheList.Unlock();
    __WaitForRoom();
    m_CacheList.Lock();
    if (!IsActive() || m_bThreadReadCleaned) return nullptr;
    __ReleaseOne();
  }
}

BUFFERHDR* CMemoryCache::__Read(BUFFERHDR* request, BOOL wait) {
  if (!request || !request->hFile || request->dwLength == 0) return nullptr;
  LONGLONG start = 0;
  DWORD length = 0;
  DWORD blocks = 0;
  if (__GetClusterData(request, &start, &length, &blocks) != CACHE_S_OK || blocks == 0) return nullptr;

  BUFFERHDR entry;
  BHDR_Clear(&entry);
  BHDR_SetFile(&entry, request->hFile, static_cast<DWORD>(start), static_cast<LONG>(start >> 32), length);

  const DWORD first = __ReserveBlocks(blocks, wait);
  if (first == kNoBlock) return nullptr;
  LPBYTE memory = __BlockPtr(first);

  DWORD read = length;
  // Nothing read is no entry: an empty entry would stay pinned with no data.
  if (!__ReadCluster(request->hFile, memory, start, &read) || read == 0) {
    __FreeBlocks(first, blocks);
    return nullptr;
  }
  read = std::min(read, length);
  const DWORD kept = blocks - ((length - read) >> m_nBlockShift);

  CBufferListLock hold(m_CacheList);
  if (kept < blocks) __FreeBlocks(first + kept, blocks - kept);  // a short read keeps only the blocks it filled
  entry.cbBuffer = read;
  entry.pData = memory;
  const LONGLONG requestStart = request->llPosition + static_cast<LONGLONG>(request->dwOffset);
  entry.dwOffset = static_cast<DWORD>(requestStart - start);
  entry.dwLength = request->dwLength;
  // A read that ended before the first byte the request wants gives it nothing: an entry with
  // an empty or negative window could never be unlocked again. The request fails instead, and
  // so does the read thread's read of a file that was cleaned meanwhile.
  const DWORD wantedFrom = entry.dwLength >= 0 ? entry.dwOffset
                                               : entry.dwOffset - static_cast<DWORD>(-static_cast<LONGLONG>(entry.dwLength));
  if (wantedFrom >= entry.cbBuffer || (wait && m_bThreadReadCleaned)) {
    __FreeBlocks(first, kept);
    return nullptr;
  }
  if (entry.dwLength >= 0) {
    // Cut to the bytes read.
    if (entry.dwOffset + static_cast<DWORD>(entry.dwLength) > entry.cbBuffer)
      entry.dwLength = static_cast<LONG>(entry.cbBuffer - entry.dwOffset);
  } else if (entry.dwOffset > entry.cbBuffer) {
    // A backward request ends at dwOffset; after a short read only the bytes up to cbBuffer
    // exist, so the window ends there and keeps what was read of the wanted bytes.
    entry.dwLength = -static_cast<LONG>(entry.cbBuffer - wantedFrom);
    entry.dwOffset = entry.cbBuffer;
  }
  entry.wFlags |= BHDR_PINNED | BHDR_POSVALID;
  entry.wLockCount = request->wLockCount;

  BUFFERHDR* stored = __Store(entry, wait);
  if (!stored) {
    __FreeBlocks(first, kept);
    return nullptr;
  }
  request->pData = memory + entry.dwOffset;
  request->dwOffset = 0;
  request->dwLength = entry.dwLength;
  return stored;
}

DWORD WINAPI CMemoryCache::__ReadThreadProc(LPVOID parameter) {
  CMemoryCache* cache = static_cast<CMemoryCache*>(parameter);
  // The need event is set by every queueing call and by __Clean after it cleared the state,
  // so the untimed wait always ends.
  while (cache->IsActive() && cache->m_hNeedEvent) {
    WaitForSingleObject(cache->m_hNeedEvent, INFINITE);
    // Works through the queue without a round trip through the event between requests.
    BUFFERHDR request;
    while (cache->IsActive() && cache->__GetNextNeed(&request) == CACHE_S_OK) {
      cache->__Read(&request, TRUE);
      cache->__EndThreadRead();
    }
    cache->__CheckNeeds();
  }
  return 0;
}

// Pops queued requests; those an entry's window already holds add their locks to it and need
// no read. The first one that must be read is returned, and from then on a Clean of its file
// knows of the read (the pop and the mark are one step under the m_CacheList lock).
LONG CMemoryCache::__GetNextNeed(BUFFERHDR* request) {
  for (;;) {
    CBufferListLock hold(m_CacheList);
    if (m_NeedList.PopFront(request) != CACHE_S_OK) return CACHE_E_FAIL;
    BUFFERHDR* entry = __SearchValid(request);
    if (!entry) {
      m_hThreadReadFile = request->hFile;
      m_bThreadReadCleaned = FALSE;
      return CACHE_S_OK;
    }
    entry->wLockCount = static_cast<WORD>(entry->wLockCount + request->wLockCount);
  }
}

void CMemoryCache::__EndThreadRead() {
  CBufferListLock hold(m_CacheList);
  m_hThreadReadFile = nullptr;
  m_bThreadReadCleaned = FALSE;
}

void CMemoryCache::__CheckNeeds() {
  if (!m_NeedList.IsEmpty())
    Signal(m_hNeedEvent);
  else
    Signal(m_hIdleEvent);
}

// ---- searching and pinning ---------------------------------------------------------------

// Read-ahead asks for clusters past everything cached: those need no walk over the entries.
BOOL CMemoryCache::__BeyondEntries(const BUFFERHDR* request) {
  const BufferRange::Request range = BufferRange::FileRangeOf(request);
  return range.valid && range.span.hi > m_CacheList.FurthestEnd();
}

BUFFERHDR* CMemoryCache::__Search(const BUFFERHDR* request) {
  if (__BeyondEntries(request)) return nullptr;
  CSearchVisitor search(request);
  m_CacheList.VisitEach(search);
  return search.Found();
}

BUFFERHDR* CMemoryCache::__SearchValid(const BUFFERHDR* request) {
  if (__BeyondEntries(request)) return nullptr;
  CSearchVisitor search(request);
  return m_CacheList.VisitEach(search) == CACHE_S_STOP ? search.Found() : nullptr;
}

// Pins an entry (or a queued request) for a preload, adds the request's locks and widens the
// window to cover both the window and the request.
void CMemoryCache::__Pin(BUFFERHDR* found, const BUFFERHDR* request) {
  found->wFlags = static_cast<WORD>((found->wFlags | BHDR_PINNED) & ~BHDR_RELEASABLE);
  found->wLockCount = static_cast<WORD>(found->wLockCount + request->wLockCount);
  const LONGLONG p = request->llPosition + static_cast<LONGLONG>(request->dwOffset);
  const LONGLONG pEnd = p + request->dwLength;
  const LONGLONG v = found->llPosition + static_cast<LONGLONG>(found->dwOffset);
  const LONGLONG vEnd = v + found->dwLength;
  const LONGLONG from = std::min({p, pEnd, v, vEnd});
  const LONGLONG to = std::max({p, pEnd, v, vEnd});
  found->dwOffset = static_cast<DWORD>(from - found->llPosition);
  found->dwLength = static_cast<LONG>(to - from);
}

LONG CMemoryCache::Preload(BUFFERHDR* request) {
  if (!request || !request->hFile) return CACHE_E_FAIL;
  BOOL done = FALSE;
  {
    CBufferListLock cached(m_CacheList);
    if (BUFFERHDR* entry = __Search(request)) {
      __Pin(entry, request);
      done = TRUE;
    } else if (__GetClusterData(request, nullptr, nullptr, nullptr) == CACHE_S_OK) {
      done = m_NeedList.Append(request) != nullptr;
    }
  }
  __CheckNeeds();
  return done ? CACHE_S_OK : CACHE_E_FAIL;
}

LONG CMemoryCache::CheckPreload(BUFFERHDR* request) {
  if (!request) return CACHE_E_FAIL;
  LONG result = CACHE_E_FAIL;
  {
    CBufferListLock cached(m_CacheList);
    CBufferListLock needed(m_NeedList);
    BUFFERHDR* found = __Search(request);
    if (!found) {
      CSearchVisitor queued(request);
      m_NeedList.VisitEach(queued);
      found = queued.Found();
    }
    if (found) {
      __Pin(found, request);
      const DWORD blocks = __BlockCount();
      const DWORD used = m_pValidBlocks ? m_pValidBlocks->CountSet(blocks) : 0;
      const bool full = (blocks && used * 100ull / blocks > kNoMorePercent) || m_CacheList.FillPercent() > kNoMorePercent;
      result = full ? CACHE_S_NOMORE : CACHE_S_OK;
    }
  }
  __CheckNeeds();
  return result;
}

// ---- locking -----------------------------------------------------------------------------

LONG CMemoryCache::TryToLock(BUFFERHDR* request, BUFFERHDR* entry) {
  if (BufferRange::IsIn(request, entry) != BHDR_INWINDOW) return CACHE_E_FAIL;
  request->pData = entry->pData + (request->llPosition - entry->llPosition) + request->dwOffset;
  request->dwOffset = 0;
  return CACHE_S_OK;
}

LONG CMemoryCache::Lock(BUFFERHDR* request) {
  if (!request) return CACHE_E_FAIL;
  CLockVisitor lock(request, this, FALSE);
  return m_CacheList.VisitEach(lock) == CACHE_S_STOP ? CACHE_S_OK : CACHE_E_FAIL;
}

LONG CMemoryCache::LockData(BUFFERHDR* request) {
  if (!request || __BeyondEntries(request)) return CACHE_E_FAIL;
  CLockVisitor lock(request, this, TRUE);
  return m_CacheList.VisitEach(lock) == CACHE_S_STOP ? CACHE_S_OK : CACHE_E_FAIL;
}

// On a miss the cluster is read at once. The read never waits for room: nothing else could
// make room while the list lock is held here, so a full cache fails at once.
LONG CMemoryCache::LockRead(BUFFERHDR* request) {
  if (LockData(request) == CACHE_S_OK) return CACHE_S_OK;
  if (!request) return CACHE_E_FAIL;
  CBufferListLock cached(m_CacheList);
  if (LockData(request) == CACHE_S_OK) return CACHE_S_OK;  // read by another thread meanwhile
  return __Read(request, FALSE) ? CACHE_S_OK : CACHE_E_FAIL;
}

LONG CMemoryCache::Unlock(BUFFERHDR* request) {
  if (!request) return CACHE_E_FAIL;
  CUnlockVisitor unlock(request, this, m_hReleasedEvent);
  if (m_CacheList.VisitEach(unlock) != CACHE_S_STOP) return CACHE_E_FAIL;
  // Room was made: a read waiting for it may go on. The released event stays set for a read
  // thread that waits for room, so that it does not sit out its whole wait.
  if (unlock.Released()) __CheckNeeds();
  return CACHE_S_OK;
}

// ---- releasing ---------------------------------------------------------------------------

// Under the m_CacheList lock (the visitors run under it).
LONG CMemoryCache::TryToRelease(BUFFERHDR* entry) {
  if (!entry || !entry->hFile || entry->wLockCount > 0 || (entry->wFlags & BHDR_PINNED) ||
      !(entry->wFlags & BHDR_RELEASABLE))
    return CACHE_E_FAIL;
  if (m_pValidBlocks && entry->cbBuffer > 0) {
    const DWORD first = __BlockPos(entry->pData);
    const DWORD last = __BlockPos(entry->pData + entry->cbBuffer - 1);
    if (first != kNoBlock) m_pValidBlocks->Reset(first, last);
  }
  entry->hFile = nullptr;
  m_CacheList.Remove(entry);
  return CACHE_S_OK;
}

LONG CMemoryCache::Reset() {
  if (!m_NeedList.IsEmpty() || !m_CacheList.IsEmpty()) {
    m_NeedList.Clear();
    CResetVisitor reset(this, m_hReleasedEvent);
    m_CacheList.Visit(reset);
    Signal(m_hReleasedEvent);
    Sleep(kResetSettleMs);
  }
  Signal(m_hIdleEvent);
  return CACHE_S_OK;
}

// A read of the read thread still on its way for that file is not stored when it ends: its
// entry would outlive the Clean (and perhaps the file it was read from).
LONG CMemoryCache::Clean(HANDLE file) {
  Reset();
  CBufferListLock cached(m_CacheList);
  if (m_hThreadReadFile && (!file || file == m_hThreadReadFile)) m_bThreadReadCleaned = TRUE;
  CCleanVisitor clean(this, file);
  m_CacheList.Visit(clean);
  return CACHE_S_OK;
}

// Stops the read thread before anything it may touch goes away. Its own waits end once the
// state is cleared; only a read still running can hold it longer. A thread that has not ended
// within kThreadEndMs is reported, and then still waited for: freeing the area, the bit array or
// the lists under its read would corrupt memory, and the read ends when the file's read does.
void CMemoryCache::__Clean() {
  Reset();
  m_dwState = 0;
  if (m_hReadThread) {
    Signal(m_hNeedEvent);
    if (WaitForSingleObject(m_hReadThread, kThreadEndMs) == WAIT_TIMEOUT) {
      char text[128];
      snprintf(text, sizeof(text), "Pantrix: the cache's read thread did not end within %u ms; waiting for its read\n",
               static_cast<unsigned>(kThreadEndMs));
      OutputDebugStringA(text);
      WaitForSingleObject(m_hReadThread, INFINITE);
    }
    CloseHandle(m_hReadThread);
    m_hReadThread = nullptr;
  }
  m_NeedList.Clear();
  {
    CBufferListLock cached(m_CacheList);
    m_CacheList.Clear();
    delete m_pValidBlocks;
    m_pValidBlocks = nullptr;
  }
  if (m_bOwnMemory && m_pMemory) GlobalFree(m_pMemory);
  m_pMemory = nullptr;
  m_bOwnMemory = FALSE;
}

LONG CMemoryCache::ReadParameter(Parameter& parameter) {
  CCountVisitor cached;
  m_CacheList.Visit(cached);
  CCountVisitor queued;
  m_NeedList.Visit(queued);
  parameter.wEntries = cached.m_wEntries;
  parameter.wLocked = cached.m_wLocked;
  parameter.wPinned = cached.m_wPinned;
  parameter.wQueued = queued.m_wEntries;
  return 1;
}
