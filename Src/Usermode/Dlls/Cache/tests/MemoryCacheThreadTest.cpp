// The read thread against its callers: destroying a busy cache, reading real files, and two
// caller threads working the cache at once (also run under a race detector by the suite).
#include <gtest/gtest.h>

#include <fstream>

#include "CacheTestSupport.h"
#include "Kernel/MachineClock.h"
#include "Testing/ScratchDrive.h"
#include "User/DebugApi.h"
#include "User/FileApi.h"

namespace {

using CacheTest::CacheFixture;
using CacheTest::FakeFile;
using CacheTest::HoldsPattern;
using CacheTest::PatternAt;
using CacheTest::Request;

class MemoryCacheLifetime : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    file.entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CacheFixture::TearDown();  // the cache, and with it its read, goes first
    for (HANDLE h : {file.entered, file.gate})
      if (h) CloseHandle(h);
  }
  // Queues a read of the fake file from 0 and waits until the read thread is inside it.
  void BeginRead(LONG length, WORD locks = 0) {
    ResetEvent(file.entered);
    BUFFERHDR r = Request(file.Handle(), 0, length, locks);
    ASSERT_EQ(cache->Preload(&r), 0);
    ASSERT_EQ(WaitForSingleObject(file.entered, 5000), WAIT_OBJECT_0);
  }
};

TEST_F(MemoryCacheLifetime, DestroyingWhileTheThreadReadsWaitsForTheRead) {
  Start(8);
  file.stallMs = 500;
  BeginRead(4 * kBlock);
  const Machine::Time started = Machine::Peek();
  cache.reset();  // the read still writes into the area: it must end before the area goes
  EXPECT_GE(Machine::Peek() - started, 400 * Machine::kMillisecond);
  EXPECT_EQ(file.Calls().size(), 1u);
}

TEST_F(MemoryCacheLifetime, DestroyingWhileTheThreadWaitsForRoomEndsIt) {
  struct Case {
    const char* what;
    DWORD blocks;
    int entries;
  };
  // No free block, and no free slot in the entry list.
  for (const Case& c : {Case{"blocks", 2, 2}, Case{"entries", 110, 100}}) {
    cache = std::make_unique<CMemoryCache>();
    cache->SetReadFunction(CacheTest::FakeRead);
    cache->AddUser(idle, full, 0);
    ResetEvent(full);
    Start(c.blocks);
    for (int i = 0; i < c.entries; ++i) {
      BUFFERHDR r = Request(file.Handle(), i * kBlock, 100, /*locks=*/1);
      ASSERT_EQ(cache->LockRead(&r), 0) << c.what << i;
    }
    BUFFERHDR more = Request(file.Handle(), 200 * kBlock, 100);
    ASSERT_EQ(cache->Preload(&more), 0) << c.what;
    ASSERT_EQ(WaitForSingleObject(full, 5000), WAIT_OBJECT_0) << c.what;
    cache.reset();
  }
}

// A Clean while the read thread reads that file: the read's entry must not turn up afterwards.
TEST_F(MemoryCacheLifetime, CleanDuringAReadOfTheFileKeepsNoEntryOfIt) {
  Start(8);
  file.gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  FakeFile other;
  BUFFERHDR kept = Request(other.Handle(), 0, 100);
  ASSERT_EQ(cache->LockRead(&kept), 0);
  for (HANDLE cleaned : {file.Handle(), static_cast<HANDLE>(nullptr)}) {
    ResetEvent(file.gate);
    BeginRead(4 * kBlock, /*locks=*/1);
    cache->Clean(cleaned);
    SetEvent(file.gate);
    Load(Request(other.Handle(), 4 * kBlock, 100));  // read after the first one has ended
    BUFFERHDR probe = Request(file.Handle(), 0, 100);
    EXPECT_EQ(cache->Lock(&probe), CACHE_E_FAIL) << (cleaned ? "this file" : "every file");
    EXPECT_EQ(Params().wLocked, 0);
  }
  // A Clean of another file leaves the read be.
  ResetEvent(file.gate);
  BeginRead(4 * kBlock);
  cache->Clean(other.Handle());
  SetEvent(file.gate);
  EXPECT_TRUE(WaitCached(Request(file.Handle(), 0, 100)));
}

// The join of the read thread is bounded: a thread still in a long read is reported, and its
// read still ends before the area goes.
TEST_F(MemoryCacheLifetime, AReadThreadThatDoesNotEndInTimeIsReported) {
  Start(8);
  file.stallMs = 3000;
  BeginRead(4 * kBlock);
  UserDebug::TakeOutput();
  const Machine::Time started = Machine::Peek();
  cache.reset();
  EXPECT_GE(Machine::Peek() - started, 2900 * Machine::kMillisecond);
  const auto output = UserDebug::TakeOutput();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_NE(output[0].find("did not end within 1000 ms"), std::string::npos) << output[0];
}

TEST_F(MemoryCacheLifetime, InitAgainStopsTheOldThreadFirst) {
  Start(8);
  file.stallMs = 200;
  BeginRead(100);
  file.stallMs = 0;
  ASSERT_EQ(cache->Init(4 * kBlock, nullptr, 13), 0);
  EXPECT_EQ(Params().wEntries, 0);  // the old read's entry went with the old area
  Load(Request(file.Handle(), kBlock, 100));
}

// Through the system file read: CreateFile, SetFilePointer with the high word, ReadFile.
class MemoryCacheFile : public ::testing::Test {
 protected:
  static constexpr DWORD kBlock = 8192;
  static constexpr LONGLONG kFar = 5LL << 30;  // past 4 GiB
  static constexpr DWORD kFarBytes = 3 * kBlock + 100;

  void SetUp() override {
    std::ofstream out(drive.Host("data.bin"), std::ios::binary);
    WriteAt(out, 0, 2 * kBlock);
    WriteAt(out, kFar, kFarBytes);  // the gap stays sparse
    out.close();
    handle = CreateFileA(drive.Path("data.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    cache.reset();
    CloseHandle(handle);
  }
  static void WriteAt(std::ofstream& out, LONGLONG position, DWORD bytes) {
    out.seekp(position);
    for (DWORD i = 0; i < bytes; ++i) out.put(static_cast<char>(PatternAt(position + i)));
  }

  LumoTesting::ScratchDrive drive;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::unique_ptr<CMemoryCache> cache = std::make_unique<CMemoryCache>();
};

TEST_F(MemoryCacheFile, ReadsPastFourGiBAndUpToTheEndOfTheFile) {
  ASSERT_EQ(cache->Init(16 * kBlock, nullptr, 13), 0);
  BUFFERHDR near = Request(handle, 1000, 2 * kBlock - 1000);
  ASSERT_EQ(cache->LockRead(&near), 0);
  EXPECT_TRUE(HoldsPattern(near.pData, 1000, 2 * kBlock - 1000));
  BUFFERHDR far = Request(handle, kFar + 5000, kBlock);
  ASSERT_EQ(cache->LockRead(&far), 0);
  EXPECT_EQ(far.dwLength, static_cast<LONG>(kBlock));
  EXPECT_TRUE(HoldsPattern(far.pData, kFar + 5000, kBlock));
  // The last cluster is cut at the end of the file.
  BUFFERHDR end = Request(handle, kFar + 3 * kBlock, 1000);
  ASSERT_EQ(cache->LockRead(&end), 0);
  EXPECT_EQ(end.dwLength, 100);
  EXPECT_TRUE(HoldsPattern(end.pData, kFar + 3 * kBlock, 100));
  EXPECT_EQ(cache->Unlock(&end), 0);
}

TEST_F(MemoryCacheFile, AFailingReadLeavesNothing) {
  ASSERT_EQ(cache->Init(4 * kBlock, nullptr, 13), 0);
  UserFiles::FailReads(1);
  BUFFERHDR r = Request(handle, 0, 100);
  EXPECT_EQ(cache->LockRead(&r), CACHE_E_FAIL);
  CMemoryCache::Parameter p{};
  cache->ReadParameter(p);
  EXPECT_EQ(p.wEntries, 0);
  r = Request(handle, 0, 100);
  EXPECT_EQ(cache->LockRead(&r), 0);
  EXPECT_TRUE(HoldsPattern(r.pData, 0, 100));
}

// A feeder thread queues a stream of clusters ahead (read-ahead) while this thread locks,
// checks and unlocks each one; the cache is much smaller than the stream, so entries are
// released and their blocks reused all the time.
class MemoryCacheRace : public CacheFixture {};

struct Feeder {
  CMemoryCache* cache;
  HANDLE file;
  int count;
  DWORD block;
  static DWORD WINAPI Run(LPVOID self) {
    Feeder* f = static_cast<Feeder*>(self);
    for (int i = 0; i < f->count; ++i) {
      BUFFERHDR r = Request(f->file, static_cast<LONGLONG>(i) * f->block, f->block);
      // The need list holds 50 requests; a full one is retried.
      for (int tries = 0; f->cache->Preload(&r) != 0 && tries < 10000; ++tries) {
        Sleep(1);
        r = Request(f->file, static_cast<LONGLONG>(i) * f->block, f->block);
      }
      BUFFERHDR check = Request(f->file, static_cast<LONGLONG>(i) * f->block, 16);
      f->cache->CheckPreload(&check);
    }
    return 0;
  }
};

TEST_F(MemoryCacheRace, PreloadFromOneThreadLockAndUnlockFromAnother) {
  Start(16);
  const int kClusters = 120;
  Feeder feeder{cache.get(), file.Handle(), kClusters, kBlock};
  HANDLE thread = CreateThread(nullptr, 0, Feeder::Run, &feeder, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  int checked = 0;
  for (int i = 0; i < kClusters; ++i) {
    const LONGLONG position = static_cast<LONGLONG>(i) * kBlock;
    BUFFERHDR r = Request(file.Handle(), position, kBlock);
    int tries = 0;
    while (cache->LockData(&r) != 0 && tries++ < 2000) {
      WaitForSingleObject(idle, 10);
      r = Request(file.Handle(), position, kBlock);
    }
    ASSERT_LT(tries, 2000) << "cluster " << i << " never came";
    if (HoldsPattern(r.pData, position, kBlock)) ++checked;
    ASSERT_EQ(cache->Unlock(&r), 0);
  }
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(checked, kClusters);
}

}  // namespace
