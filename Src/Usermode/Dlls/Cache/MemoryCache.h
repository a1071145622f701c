// CMemoryCache: the read-ahead cache. File clusters live in one memory area divided into blocks
// of 2^shift bytes. Callers queue requests (BUFFERHDRs naming a file, a position and a length);
// the cache's read thread reads the block-aligned cluster around each one into a free run of
// blocks and keeps it as an entry. Callers lock the part of an entry they use (their request
// then points at the bytes) and unlock it when done; an entry unlocked to 0 becomes releasable
// and is dropped when room is needed. The caller sets everything; the cache reads no settings.
#pragma once

#include <atomic>

#include "BitArray.h"
#include "BufferHdr.h"
#include "BufferList.h"
#include "CacheResult.h"
#include "PantrixApi.h"
#include "User/WinBase.h"
#include "Win/WinTypes.h"

// Replaces the system file read: `bytes` holds the count to read on entry and the count read
// on return; 0 is failure.
typedef int (*PFNCACHEREAD)(void* file, void* buffer, LONGLONG position, DWORD* bytes);

class PANTRIX_API CMemoryCache {
 public:
  struct Parameter {
    WORD wEntries;  // entries in the cached list
    WORD wLocked;   // entries with a lock count above 0
    WORD wPinned;   // entries with BHDR_PINNED
    WORD wQueued;   // requests in the need list
  };

  static constexpr DWORD kActive = 0x80000000u;
  static constexpr DWORD kNeedCapacity = 50;
  static constexpr DWORD kCacheCapacity = 100;
  static constexpr DWORD kDefaultShift = 13;
  static constexpr DWORD kMinShift = 3;   // CommitMem touches two words per block
  static constexpr DWORD kPageBytes = 4096;  // the target's page, which CommitMem makes present
  static constexpr DWORD kMaxShift = 30;
  static constexpr DWORD kNoBlock = 0xFFFFFFFFu;
  static constexpr DWORD kReadThreadStack = 65536;
  static constexpr DWORD kRoomWaitMs = 100;     // one wait for an entry to become releasable
  static constexpr DWORD kNoEventWaitMs = 10;   // the same without a released event
  static constexpr DWORD kResetSettleMs = 20;   // lets the read thread see a reset
  static constexpr DWORD kNoMorePercent = 80;   // CheckPreload: above this fill, stop preloading
  static constexpr DWORD kThreadEndMs = 1000;   // __Clean: how long the read thread has to end

  CMemoryCache();
  ~CMemoryCache();
  // The cache owns handles, lists and an area: a copy would close and free them twice.
  CMemoryCache(const CMemoryCache&) = delete;
  // Takes over the other cache's settings only (read function, read locking, the caller's
  // events); the area, the lists, the read thread and the own events stay this cache's.
  CMemoryCache& operator=(const CMemoryCache& other);

  LONG Init(DWORD size, LPVOID memory, DWORD shift);
  void AddUser(HANDLE idleEvent, HANDLE fullEvent, DWORD unused);
  void SetReadFunction(PFNCACHEREAD read);
  void EnableReadLocking(BOOL enable);
  BOOL IsActive() const;
  BOOL GetCacheMemory(LPBYTE* memory, DWORD* size);
  void CommitMem();

  LONG Preload(BUFFERHDR* request);
  LONG CheckPreload(BUFFERHDR* request);
  LONG Lock(BUFFERHDR* request);
  LONG LockData(BUFFERHDR* request);
  LONG LockRead(BUFFERHDR* request);
  LONG Unlock(BUFFERHDR* request);
  LONG TryToLock(BUFFERHDR* request, BUFFERHDR* entry);
  LONG TryToRelease(BUFFERHDR* entry);
  LONG Reset();
  LONG Clean(HANDLE file);
  LONG ReadParameter(Parameter& parameter);

 private:
  static DWORD WINAPI __ReadThreadProc(LPVOID cache);
  BUFFERHDR* __Read(BUFFERHDR* request, BOOL wait);
  LONG __GetClusterData(const BUFFERHDR* request, LONGLONG* start, DWORD* length, DWORD* blocks);
  LONG __GetNextNeed(BUFFERHDR* request);
  // True when the request's bytes end past every entry, so that no search can find them.
  BOOL __BeyondEntries(const BUFFERHDR* request);
  BUFFERHDR* __Search(const BUFFERHDR* request);
  BUFFERHDR* __SearchValid(const BUFFERHDR* request);
  DWORD __BlockPos(const BYTE* address);
  LPBYTE __BlockPtr(DWORD index);
  void __CheckNeeds();
  void __Clean();

  // Helpers of the above.
  DWORD __ReserveBlocks(DWORD count, BOOL wait);
  void __FreeBlocks(DWORD first, DWORD count);
  BOOL __ReadCluster(HANDLE file, LPBYTE memory, LONGLONG start, DWORD* bytes);
  BUFFERHDR* __Store(const BUFFERHDR& entry, BOOL wait);
  BOOL __ReleaseOne();
  void __WaitForRoom();
  void __Pin(BUFFERHDR* found, const BUFFERHDR* request);
  DWORD __BlockCount() const;
  void __EndThreadRead();

  std::atomic<DWORD> m_dwState;
  LPBYTE m_pMemory;
  BOOL m_bOwnMemory;
  CBufferList m_NeedList;
  CBufferList m_CacheList;
  HANDLE m_hReadThread;
  CBitArray* m_pValidBlocks;  // changed and searched under the m_CacheList lock
  HANDLE m_hNeedEvent;
  HANDLE m_hReleasedEvent;
  std::atomic<HANDLE> m_hIdleEvent;
  std::atomic<HANDLE> m_hFullEvent;
  std::atomic<PFNCACHEREAD> m_pfnRead;
  std::atomic<BOOL> m_bReadLocking;
  DWORD m_nBlockShift;
  DWORD m_cbBlock;
  // The file the read thread reads outside the m_CacheList lock, and whether a Clean of it came
  // meanwhile (its entry is then not stored). Under the m_CacheList lock.
  HANDLE m_hThreadReadFile;
  BOOL m_bThreadReadCleaned;
};
