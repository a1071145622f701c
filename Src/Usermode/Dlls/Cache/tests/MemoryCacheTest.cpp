#include <gtest/gtest.h>

#include <type_traits>

#include "CacheTestSupport.h"
#include "Testing/PageFaults.h"
#include "Kernel/MachineClock.h"
#include "ReadSection.h"
#include "User/MemoryApi.h"

namespace {

using CacheTest::CacheFixture;
using CacheTest::FakeFile;
using CacheTest::HoldsPattern;
using CacheTest::Request;

static_assert(!std::is_copy_constructible_v<CMemoryCache>, "a copy would close the cache's handles and free its area twice");

TEST(MemoryCacheInit, OwnAreaIsRoundedUpCallerAreaDown) {
  const size_t globalsBefore = UserMemory::CountGlobalBlocks();
  {
    CMemoryCache cache;
    EXPECT_FALSE(cache.IsActive());
    ASSERT_EQ(cache.Init(100000, nullptr, 13), 0);
    EXPECT_TRUE(cache.IsActive());
    LPBYTE memory = nullptr;
    DWORD size = 0;
    EXPECT_TRUE(cache.GetCacheMemory(&memory, &size));
    EXPECT_NE(memory, nullptr);
    EXPECT_EQ(size, 106496u);  // 13 blocks
    EXPECT_EQ(UserMemory::CountGlobalBlocks(), globalsBefore + 1);
    cache.CommitMem();

    std::vector<BYTE> mine(100000);
    ASSERT_EQ(cache.Init(100000, mine.data(), 13), 0);  // frees the first area
    EXPECT_EQ(UserMemory::CountGlobalBlocks(), globalsBefore);
    EXPECT_TRUE(cache.GetCacheMemory(&memory, &size));
    EXPECT_EQ(memory, mine.data());
    EXPECT_EQ(size, 98304u);  // 12 blocks
  }
  EXPECT_EQ(UserMemory::CountGlobalBlocks(), globalsBefore);
}

// After CommitMem, filling the area faults no more, whatever the block size: with 64 KB blocks
// the two words of each block reach only two of its sixteen pages.
TEST(MemoryCacheInit, CommitMemMakesEveryPageOfTheAreaPresent) {
  for (DWORD shift : {13u, 16u}) {
    CMemoryCache cache;
    ASSERT_EQ(cache.Init(1 << 20, nullptr, shift), 0);
    cache.CommitMem();
    LPBYTE memory = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(cache.GetCacheMemory(&memory, &size));
    const long faults = Testing::PageFaultsOfThisThread();
    for (DWORD i = 0; i < size; i += CMemoryCache::kPageBytes) reinterpret_cast<volatile BYTE*>(memory)[i] = 1;
    EXPECT_EQ(Testing::PageFaultsOfThisThread() - faults, 0) << "shift " << shift;
  }
}

TEST(MemoryCacheInit, RefusesWhatCannotWork) {
  CMemoryCache cache;
  LPBYTE memory = reinterpret_cast<LPBYTE>(1);
  DWORD size = 1;
  EXPECT_FALSE(cache.GetCacheMemory(&memory, &size));
  EXPECT_EQ(memory, nullptr);
  EXPECT_EQ(size, 0u);
  BYTE small[4096];
  EXPECT_EQ(cache.Init(sizeof(small), small, 13), CACHE_E_FAIL);  // no whole block
  EXPECT_EQ(cache.Init(65536, nullptr, 31), CACHE_E_FAIL);         // block size overflows
  EXPECT_EQ(cache.Init(0, nullptr, 13), CACHE_E_FAIL);
  EXPECT_FALSE(cache.IsActive());
  BUFFERHDR r = Request(reinterpret_cast<HANDLE>(1), 0, 100);
  EXPECT_EQ(cache.Preload(&r), CACHE_E_FAIL);  // no block fits in no area
}

class MemoryCache : public CacheFixture {};

TEST_F(MemoryCache, ReadsTheBlockAlignedClusterAroundARequest) {
  Start(16);
  struct Case {
    LONGLONG position;
    LONG length;
    LONGLONG clusterStart;
    DWORD clusterBytes;
  };
  // Forward [10000, 15000) lies in one block; backward the 5000 bytes before 10000 reach block 0.
  const Case cases[] = {{10000, 5000, 8192, 8192}, {10000 + 65536, -5000, 65536, 16384}};
  for (const Case& c : cases) {
    BUFFERHDR r = Request(file.Handle(), c.position, c.length);
    ASSERT_EQ(cache->LockRead(&r), 0);
    ASSERT_FALSE(file.Calls().empty());
    EXPECT_EQ(file.Calls().back().position, c.clusterStart);
    EXPECT_EQ(file.Calls().back().bytes, c.clusterBytes);
    EXPECT_EQ(r.dwLength, c.length);
    EXPECT_EQ(r.dwOffset, 0u);
    // The request points at its first byte; a backward one at the byte after its last.
    const LONGLONG lo = c.length > 0 ? c.position : c.position + c.length;
    const BYTE* first = c.length > 0 ? r.pData : r.pData + c.length;
    EXPECT_TRUE(HoldsPattern(first, lo, static_cast<DWORD>(std::abs(c.length))));
  }
}

// Searches skip the entries for bytes that end past everything cached; the bytes up to the last
// cached one, of any file, are still found.
TEST_F(MemoryCache, BytesUpToTheFurthestCachedOneAreFoundAndNoneBeyond) {
  Start(16);
  FakeFile other;
  Load(Request(other.Handle(), 0, kBlock));          // low, another file
  Load(Request(file.Handle(), 2 * kBlock, kBlock));  // the furthest bytes: its window is the whole cluster
  const LONGLONG end = 3 * kBlock;
  struct Case {
    HANDLE file;
    LONGLONG position;
    LONG length;
    LONG answer;
  } const cases[] = {
      {file.Handle(), end - 500, 500, 0},              // ends at the last cached byte
      {file.Handle(), end, -500, 0},                   // the same bytes, backward
      {file.Handle(), end - 500, 501, CACHE_E_FAIL},   // one byte past it
      {file.Handle(), end, 100, CACHE_E_FAIL},
      {other.Handle(), 100, 200, 0},                   // below, in another file's entry
  };
  for (const Case& c : cases) {
    BUFFERHDR r = Request(c.file, c.position, c.length);
    EXPECT_EQ(cache->LockData(&r), c.answer) << c.position << " " << c.length;
    // Kept locked: the last unlock would empty the entry's window.
    if (c.answer == 0) {
      EXPECT_TRUE(HoldsPattern(c.length > 0 ? r.pData : r.pData + c.length, std::min(c.position, c.position + c.length),
                               static_cast<DWORD>(std::abs(c.length))));
    }
  }
}

TEST_F(MemoryCache, RefusesAClusterLargerThanTheCache) {
  Start(2);
  BUFFERHDR r = Request(file.Handle(), 100, 3 * kBlock);
  EXPECT_EQ(cache->Preload(&r), CACHE_E_FAIL);
  EXPECT_EQ(cache->LockRead(&r), CACHE_E_FAIL);
  EXPECT_EQ(Params().wQueued, 0);
  BUFFERHDR noFile = Request(nullptr, 0, 100);
  EXPECT_EQ(cache->LockRead(&noFile), CACHE_E_FAIL);
  BUFFERHDR empty = Request(file.Handle(), 0, 0);
  EXPECT_EQ(cache->LockRead(&empty), CACHE_E_FAIL);
}

TEST_F(MemoryCache, PreloadReadsAheadAndLockPointsAtTheBytes) {
  Start(16);
  Load(Request(file.Handle(), 20000, 3000));
  BUFFERHDR r = Request(file.Handle(), 20500, 1000);
  ASSERT_EQ(cache->LockData(&r), 0);
  EXPECT_EQ(r.dwOffset, 0u);
  EXPECT_EQ(r.dwLength, 1000);
  EXPECT_TRUE(HoldsPattern(r.pData, 20500, 1000));
  CMemoryCache::Parameter p = Params();
  EXPECT_EQ(p.wEntries, 1);
  EXPECT_EQ(p.wLocked, 1);
  EXPECT_EQ(p.wPinned, 1);
  EXPECT_EQ(p.wQueued, 0);
  EXPECT_EQ(cache->Unlock(&r), 0);
  p = Params();
  EXPECT_EQ(p.wLocked, 0);
  EXPECT_EQ(p.wPinned, 0);  // unlocked to 0: released, data kept
  EXPECT_EQ(p.wEntries, 1);
}

TEST_F(MemoryCache, PreloadOfAHeldRangePinsAndWidensWithoutReading) {
  Start(16);
  Load(Request(file.Handle(), 9000, 1000));
  const size_t reads = file.Calls().size();
  // [8500, 9500) starts before the window [9000, 10000): not lockable yet.
  BUFFERHDR wider = Request(file.Handle(), 8500, 2000);
  BUFFERHDR probe = wider;
  EXPECT_EQ(cache->Lock(&probe), CACHE_E_FAIL);
  BUFFERHDR r = wider;
  EXPECT_EQ(cache->Preload(&r), 0);
  EXPECT_EQ(Params().wQueued, 0);
  probe = wider;
  EXPECT_EQ(cache->Lock(&probe), 0);  // the window now covers [8500, 10500)
  EXPECT_TRUE(HoldsPattern(probe.pData, 8500, 2000));
  BUFFERHDR inside = Request(file.Handle(), 9000, 1000);
  EXPECT_EQ(cache->Preload(&inside), 0);
  EXPECT_EQ(file.Calls().size(), reads);
  EXPECT_EQ(Params().wEntries, 1);
}

TEST_F(MemoryCache, UnlockOutsideEveryWindowFails) {
  Start(16);
  Load(Request(file.Handle(), 0, 100));
  BUFFERHDR r = Request(file.Handle(), 0, 100);
  ASSERT_EQ(cache->LockData(&r), 0);
  BUFFERHDR outside = r;
  outside.pData += 200;  // in the entry's buffer, past its window
  EXPECT_EQ(cache->Unlock(&outside), CACHE_E_FAIL);
  BUFFERHDR nowhere = Request(file.Handle(), 0, 100);
  EXPECT_EQ(cache->Unlock(&nowhere), CACHE_E_FAIL);
  EXPECT_EQ(Params().wLocked, 1);
  EXPECT_EQ(cache->Unlock(&r), 0);
}

TEST_F(MemoryCache, LockThenUnlockReleasesAnUnlockedEntryAtOnce) {
  Start(16);
  Load(Request(file.Handle(), 100, 1000));
  BUFFERHDR r = Request(file.Handle(), 100, 1000);
  ASSERT_EQ(cache->Lock(&r), 0);
  EXPECT_EQ(Params().wLocked, 0);
  EXPECT_EQ(cache->Unlock(&r), 0);
  CMemoryCache::Parameter p = Params();
  EXPECT_EQ(p.wLocked, 0);
  EXPECT_EQ(p.wPinned, 0);
  BUFFERHDR again = Request(file.Handle(), 100, 1000);
  EXPECT_EQ(cache->Lock(&again), CACHE_E_FAIL);  // the window is empty now
  // A preload pins it again with the window from its start to the end of the buffer.
  const size_t reads = file.Calls().size();
  BUFFERHDR repin = Request(file.Handle(), 500, 10);
  EXPECT_EQ(cache->Preload(&repin), 0);
  EXPECT_EQ(file.Calls().size(), reads);
  BUFFERHDR tail = Request(file.Handle(), 500, kBlock - 500);
  EXPECT_EQ(cache->Lock(&tail), 0);
  EXPECT_EQ(Params().wPinned, 1);
}

TEST_F(MemoryCache, LockCountsComeWithRequests) {
  Start(16);
  Load(Request(file.Handle(), 0, 100, /*locks=*/2));
  EXPECT_EQ(Params().wLocked, 1);
  BUFFERHDR r = Request(file.Handle(), 0, 100);
  ASSERT_EQ(cache->Lock(&r), 0);
  EXPECT_EQ(cache->Unlock(&r), 0);
  EXPECT_EQ(Params().wLocked, 1);
  EXPECT_EQ(cache->Unlock(&r), 0);
  EXPECT_EQ(Params().wLocked, 0);
  EXPECT_EQ(Params().wPinned, 0);
}

TEST_F(MemoryCache, CheckPreloadPinsAndSaysWhenTheCacheIsNearlyFull) {
  Start(10);
  BUFFERHDR nothing = Request(file.Handle(), 0, 100);
  EXPECT_EQ(cache->CheckPreload(&nothing), CACHE_E_FAIL);
  Load(Request(file.Handle(), 0, 8 * kBlock));  // 8 of 10 blocks: 80 %, not above
  BUFFERHDR r = Request(file.Handle(), 100, 100);
  EXPECT_EQ(cache->CheckPreload(&r), 0);
  Load(Request(file.Handle(), 8 * kBlock, 100));  // 9 of 10
  r = Request(file.Handle(), 200, 100);
  EXPECT_EQ(cache->CheckPreload(&r), CACHE_S_NOMORE);
  EXPECT_EQ(Params().wPinned, 2);
  EXPECT_EQ(Params().wQueued, 0);  // nothing queued by CheckPreload
}

TEST_F(MemoryCache, CheckPreloadFindsAQueuedRequest) {
  Start(16);
  file.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  file.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  BUFFERHDR first = Request(file.Handle(), 0, 100);
  ASSERT_EQ(cache->Preload(&first), 0);
  ASSERT_EQ(WaitForSingleObject(file.entered, 5000), WAIT_OBJECT_0);  // the thread is held in its read
  BUFFERHDR queued = Request(file.Handle(), 5 * kBlock, 4000);
  ASSERT_EQ(cache->Preload(&queued), 0);
  EXPECT_EQ(Params().wQueued, 1);
  BUFFERHDR part = Request(file.Handle(), 5 * kBlock + 1000, 1000, /*locks=*/1);
  EXPECT_EQ(cache->CheckPreload(&part), 0);
  BUFFERHDR elsewhere = Request(file.Handle(), 9 * kBlock, 1000);
  EXPECT_EQ(cache->CheckPreload(&elsewhere), CACHE_E_FAIL);
  SetEvent(file.gate);
  ASSERT_TRUE(WaitCached(queued));
  EXPECT_EQ(Params().wLocked, 1);  // the lock given to the queued request came with it
  CloseHandle(file.gate);
  CloseHandle(file.entered);
  file.gate = file.entered = nullptr;
}

TEST_F(MemoryCache, CleanOfOneFileDropsOnlyItsEntries) {
  Start(16);
  FakeFile other;
  Load(Request(file.Handle(), 0, 100));
  Load(Request(other.Handle(), 0, 100));
  Load(Request(file.Handle(), 3 * kBlock, 100));
  BUFFERHDR locked = Request(other.Handle(), 0, 100);
  ASSERT_EQ(cache->LockData(&locked), 0);
  EXPECT_EQ(cache->Clean(file.Handle()), 0);
  CMemoryCache::Parameter p = Params();
  EXPECT_EQ(p.wEntries, 1);
  EXPECT_EQ(p.wLocked, 0);  // Reset dropped every lock
  EXPECT_EQ(p.wPinned, 0);
  BUFFERHDR kept = Request(other.Handle(), 0, 100);
  cache->Preload(&kept);
  BUFFERHDR probe = kept;
  EXPECT_EQ(cache->Lock(&probe), 0);
  EXPECT_TRUE(HoldsPattern(probe.pData, 0, 100));
}

TEST_F(MemoryCache, CleanOfEveryFileLeavesNoEntryAndEveryBlockFree) {
  Start(8);
  FakeFile other;
  Load(Request(file.Handle(), 0, 3 * kBlock));
  Load(Request(other.Handle(), kBlock, 2 * kBlock, /*locks=*/1));
  EXPECT_EQ(cache->Clean(nullptr), 0);
  EXPECT_EQ(Params().wEntries, 0);
  // The whole area is free again: a request as large as the cache fits at the start.
  BUFFERHDR whole = Request(file.Handle(), 0, 8 * kBlock);
  ASSERT_EQ(cache->LockRead(&whole), 0);
  EXPECT_EQ(whole.pData, Area());
}

TEST_F(MemoryCache, ResetForgetsQueuedRequests) {
  Start(16);
  file.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  file.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  BUFFERHDR first = Request(file.Handle(), 0, 100);
  ASSERT_EQ(cache->Preload(&first), 0);
  ASSERT_EQ(WaitForSingleObject(file.entered, 5000), WAIT_OBJECT_0);
  for (int i = 1; i < 4; ++i) {
    BUFFERHDR r = Request(file.Handle(), i * kBlock, 100);
    ASSERT_EQ(cache->Preload(&r), 0);
  }
  EXPECT_EQ(Params().wQueued, 3);
  EXPECT_EQ(cache->Reset(), 0);
  EXPECT_EQ(Params().wQueued, 0);
  SetEvent(file.gate);
  ASSERT_TRUE(WaitCached(first));
  BUFFERHDR dropped = Request(file.Handle(), 2 * kBlock, 100);
  EXPECT_EQ(cache->Lock(&dropped), CACHE_E_FAIL);
  CloseHandle(file.gate);
  CloseHandle(file.entered);
  file.gate = file.entered = nullptr;
}

TEST_F(MemoryCache, AFullCacheRaisesItsFullEventAndResumesAfterAnUnlock) {
  Start(4);
  for (int i = 0; i < 4; ++i) Load(Request(file.Handle(), i * kBlock, 100, /*locks=*/1));
  EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_TIMEOUT);
  BUFFERHDR more = Request(file.Handle(), 10 * kBlock, 100);
  ASSERT_EQ(cache->Preload(&more), 0);
  ASSERT_EQ(WaitForSingleObject(full, 5000), WAIT_OBJECT_0);
  BUFFERHDR probe = more;
  EXPECT_EQ(cache->Lock(&probe), CACHE_E_FAIL);
  // Machine time passes while the read thread waits for room, and it keeps waiting.
  Sleep(1000);
  probe = more;
  EXPECT_EQ(cache->Lock(&probe), CACHE_E_FAIL);
  BUFFERHDR second = Request(file.Handle(), kBlock, 100);
  ASSERT_EQ(cache->Lock(&second), 0);
  ASSERT_EQ(cache->Unlock(&second), 0);
  ASSERT_TRUE(WaitCached(more));
  BUFFERHDR gone = Request(file.Handle(), kBlock, 100);
  EXPECT_EQ(cache->Lock(&gone), CACHE_E_FAIL);  // the released entry made the room
  EXPECT_EQ(Params().wEntries, 4);
}

TEST_F(MemoryCache, LockReadOnAFullEntryListFailsAtOnce) {
  Start(120);
  for (int i = 0; i < 100; ++i) {
    BUFFERHDR r = Request(file.Handle(), i * kBlock, 100, /*locks=*/1);
    ASSERT_EQ(cache->LockRead(&r), 0) << i;
  }
  const Machine::Time before = Machine::Peek();
  BUFFERHDR r = Request(file.Handle(), 110 * kBlock, 100);
  EXPECT_EQ(cache->LockRead(&r), CACHE_E_FAIL);
  EXPECT_LT(Machine::Peek() - before, 10 * Machine::kMillisecond);  // it did not wait for room
  EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Params().wEntries, 100);
  // After one release the same read succeeds.
  BUFFERHDR first = Request(file.Handle(), 0, 100);
  ASSERT_EQ(cache->Lock(&first), 0);
  ASSERT_EQ(cache->Unlock(&first), 0);
  ASSERT_EQ(cache->Unlock(&first), CACHE_E_FAIL);
  r = Request(file.Handle(), 110 * kBlock, 100);
  EXPECT_EQ(cache->LockRead(&r), 0);
  EXPECT_TRUE(HoldsPattern(r.pData, 110 * kBlock, 100));
}

TEST_F(MemoryCache, LockReadWithoutRoomFailsAtOnce) {
  Start(2);
  BUFFERHDR a = Request(file.Handle(), 0, 2 * kBlock, 1);
  ASSERT_EQ(cache->LockRead(&a), 0);
  const Machine::Time before = Machine::Peek();
  BUFFERHDR b = Request(file.Handle(), 5 * kBlock, 100);
  EXPECT_EQ(cache->LockRead(&b), CACHE_E_FAIL);
  EXPECT_LT(Machine::Peek() - before, 10 * Machine::kMillisecond);
  EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_OBJECT_0);
}

TEST_F(MemoryCache, AReadOfNothingIsAFailureAndLeavesNoEntry) {
  Start(4);
  file.readsNothing = true;
  BUFFERHDR r = Request(file.Handle(), 0, 100);
  EXPECT_EQ(cache->LockRead(&r), CACHE_E_FAIL);
  EXPECT_EQ(Params().wEntries, 0);
  file.readsNothing = false;
  file.fail = true;
  r = Request(file.Handle(), 0, 100);
  EXPECT_EQ(cache->LockRead(&r), CACHE_E_FAIL);
  EXPECT_EQ(Params().wEntries, 0);
  file.fail = false;
  // No block stayed marked: the whole cache is still free.
  BUFFERHDR whole = Request(file.Handle(), 0, 4 * kBlock);
  ASSERT_EQ(cache->LockRead(&whole), 0);
  EXPECT_EQ(whole.pData, Area());
}

TEST_F(MemoryCache, AShortReadKeepsTheBlocksReadAndCutsTheRequest) {
  Start(8);
  file.size = 2 * kBlock + 1000;
  struct Case {
    const char* what;
    LONGLONG position;
    LONG length;
    LONG expectLength;
  };
  const Case cases[] = {
      {"ends past the end of the file", 2 * kBlock + 500, 1000, 500},
      {"backward over the end of the file", 2 * kBlock + 1500, -1000, -500},
  };
  for (const Case& c : cases) {
    cache->Clean(nullptr);
    BUFFERHDR r = Request(file.Handle(), c.position, c.length);
    ASSERT_EQ(cache->LockRead(&r), 0) << c.what;
    EXPECT_EQ(r.dwLength, c.expectLength) << c.what;
    if (c.expectLength > 0) {
      EXPECT_TRUE(HoldsPattern(r.pData, c.position, c.expectLength)) << c.what;
    }
    if (c.length < 0) {
      EXPECT_TRUE(HoldsPattern(r.pData + r.dwLength, 2 * kBlock + 500, 500)) << c.what;
    }
  }
  // The entry of the last case holds one block; the other seven are free.
  BUFFERHDR rest = Request(file.Handle(), 0, 7 * kBlock);
  EXPECT_EQ(cache->LockRead(&rest), 0);
}

// A read that ends before the first byte a request wants gives it nothing: the request fails,
// read at once or by the read thread, and nothing stays locked, pinned or taken.
TEST_F(MemoryCache, ARequestWhollyPastTheEndOfTheFileFailsAndLeavesNothing) {
  Start(4);
  file.size = 2 * kBlock + 1000;
  struct Case {
    const char* what;
    LONGLONG position;
    LONG length;
  };
  const Case cases[] = {
      {"starts past the end", 2 * kBlock + 1500, 100},
      {"starts at the end", 2 * kBlock + 1000, 100},
      {"backward, wholly past the end", 2 * kBlock + 3000, -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache->Clean(nullptr);
    BUFFERHDR r = Request(file.Handle(), c.position, c.length, /*locks=*/1);
    EXPECT_EQ(cache->LockRead(&r), CACHE_E_FAIL);
    EXPECT_EQ(cache->Unlock(&r), CACHE_E_FAIL);
    BUFFERHDR queued = Request(file.Handle(), c.position, c.length, /*locks=*/1);
    ResetEvent(idle);
    ASSERT_EQ(cache->Preload(&queued), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Params().wEntries, 0);
    EXPECT_EQ(Params().wLocked, 0);
    BUFFERHDR whole = Request(file.Handle(), 0, 4 * kBlock);  // every block is free again
    EXPECT_EQ(cache->LockRead(&whole), 0);
  }
}

// Assignment takes the settings only: the copy reads through the other's read function and
// tells the other's events, and each cache still owns (and closes) its own thread, events and area.
TEST_F(MemoryCache, AssignmentTakesTheSettingsAndNothingOwned) {
  Start(4);
  {
    CMemoryCache copy;
    copy = *cache;
    LPBYTE memory = nullptr;
    DWORD size = 0;
    EXPECT_FALSE(copy.GetCacheMemory(&memory, &size));
    EXPECT_FALSE(copy.IsActive());
    ASSERT_EQ(copy.Init(2 * kBlock, nullptr, 13), 0);
    BUFFERHDR r = Request(file.Handle(), 0, 100);
    ASSERT_EQ(copy.LockRead(&r), 0);  // the fake file is no real handle: only the read function reads it
    EXPECT_TRUE(HoldsPattern(r.pData, 0, 100));
    ResetEvent(idle);
    EXPECT_EQ(copy.Unlock(&r), 0);
    EXPECT_EQ(WaitForSingleObject(idle, 0), WAIT_OBJECT_0);
  }
  Load(Request(file.Handle(), kBlock, 100));  // the original's thread and events still work
}

TEST_F(MemoryCache, UnlockWakesTheReadThreadOnlyWhenSomethingWasReleased) {
  Start(4);
  BUFFERHDR r = Request(file.Handle(), 0, 100, /*locks=*/2);
  ASSERT_EQ(cache->LockRead(&r), 0);  // read here: the read thread stays asleep
  ResetEvent(idle);
  ASSERT_EQ(cache->Unlock(&r), 0);
  EXPECT_EQ(WaitForSingleObject(idle, 0), WAIT_TIMEOUT);
  ASSERT_EQ(cache->Unlock(&r), 0);
  EXPECT_EQ(WaitForSingleObject(idle, 0), WAIT_OBJECT_0);
}

TEST_F(MemoryCache, ReadsRunInsideTheProcessReadSectionUnlessTurnedOff) {
  Start(8);
  for (BOOL locking : {TRUE, FALSE}) {
    cache->EnableReadLocking(locking);
    BUFFERHDR r = Request(file.Handle(), (locking ? 0 : 4) * kBlock, 100);
    EnterCriticalSection(&g_ReadSection);
    ASSERT_EQ(cache->Preload(&r), 0);
    Sleep(500);  // the read thread has all the machine time it needs
    BUFFERHDR probe = r;
    EXPECT_EQ(cache->Lock(&probe) == 0, !locking) << "read locking " << locking;
    LeaveCriticalSection(&g_ReadSection);
    EXPECT_TRUE(WaitCached(r));
  }
}

}  // namespace
