// A file stand-in for the cache's read function, and a cache fixture built on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "MemoryCache.h"
#include "User/WinBase.h"

namespace CacheTest {

inline BYTE PatternAt(LONGLONG x) { return static_cast<BYTE>((x * 131) ^ (x >> 9) ^ (x >> 17)); }

// True when n bytes at p hold the file's bytes from position pos on.
inline bool HoldsPattern(const BYTE* p, LONGLONG pos, DWORD n) {
  for (DWORD i = 0; i < n; ++i)
    if (p[i] != PatternAt(pos + i)) return false;
  return true;
}

// Passed as the file handle; the read function serves the pattern up to `size`.
struct FakeFile {
  struct Call {
    LONGLONG position;
    DWORD bytes;
  };
  LONGLONG size = 1 << 24;
  std::atomic<bool> fail{false};
  std::atomic<bool> readsNothing{false};
  HANDLE entered = nullptr;    // set when a read begins
  std::atomic<DWORD> stallMs{0};  // machine time one read takes
  HANDLE gate = nullptr;       // when given, a read waits for it (in bounded steps) first

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  void Record(LONGLONG position, DWORD bytes) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back({position, bytes});
  }
  HANDLE Handle() { return this; }

 private:
  std::mutex lock;
  std::vector<Call> calls;
};

inline int FakeRead(void* file, void* buffer, LONGLONG position, DWORD* bytes) {
  FakeFile* f = static_cast<FakeFile*>(file);
  f->Record(position, *bytes);
  if (f->entered) SetEvent(f->entered);
  if (f->gate)
    for (int i = 0; i < 1000 && WaitForSingleObject(f->gate, 100) == WAIT_TIMEOUT; ++i) {
    }
  if (DWORD ms = f->stallMs.load()) Sleep(ms);
  if (f->fail) return 0;
  if (f->readsNothing || position >= f->size) {
    *bytes = 0;
    return 1;
  }
  const DWORD n = static_cast<DWORD>(std::min<LONGLONG>(*bytes, f->size - position));
  BYTE* out = static_cast<BYTE*>(buffer);
  for (DWORD i = 0; i < n; ++i) out[i] = PatternAt(position + i);
  *bytes = n;
  return 1;
}

inline BUFFERHDR Request(HANDLE file, LONGLONG position, LONG length, WORD locks = 0) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  BHDR_SetFile(&h, file, static_cast<DWORD>(position), static_cast<LONG>(position >> 32),
               static_cast<DWORD>(std::max<LONG>(length, 0)));
  h.dwLength = length;
  h.wLockCount = locks;
  return h;
}

class CacheFixture : public ::testing::Test {
 protected:
  static constexpr DWORD kBlock = 8192;

  void SetUp() override {
    idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    full = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    cache = std::make_unique<CMemoryCache>();
    cache->SetReadFunction(FakeRead);
    cache->AddUser(idle, full, 0);
  }
  void TearDown() override {
    cache.reset();
    CloseHandle(idle);
    CloseHandle(full);
  }

  void Start(DWORD blocks) { ASSERT_EQ(cache->Init(blocks * kBlock, nullptr, 13), 0); }

  // Waits (machine time, bounded) until a Lock of the request succeeds.
  bool WaitCached(const BUFFERHDR& request) {
    for (int i = 0; i < 200; ++i) {
      BUFFERHDR probe = request;
      if (cache->Lock(&probe) == 0) return true;
      WaitForSingleObject(idle, 100);
    }
    return false;
  }
  // Queues a request and waits for its entry.
  void Load(const BUFFERHDR& request) {
    BUFFERHDR r = request;
    ASSERT_EQ(cache->Preload(&r), 0);
    ASSERT_TRUE(WaitCached(request));
  }
  // Waits until the read thread has nothing left to do (each look waits for the idle event, so
  // that the thread gets the machine time it needs).
  bool WaitIdle() {
    for (int i = 0; i < 200; ++i) {
      if (WaitForSingleObject(idle, 100) == WAIT_OBJECT_0 && Params().wQueued == 0) return true;
    }
    return false;
  }
  CMemoryCache::Parameter Params() {
    CMemoryCache::Parameter p{};
    EXPECT_EQ(cache->ReadParameter(p), 1);
    return p;
  }
  // The start of the cache area (entries' memory lies in it).
  LPBYTE Area() {
    LPBYTE memory = nullptr;
    DWORD size = 0;
    cache->GetCacheMemory(&memory, &size);
    return memory;
  }

  FakeFile file;
  HANDLE idle = nullptr;
  HANDLE full = nullptr;
  std::unique_ptr<CMemoryCache> cache;
};

}  // namespace CacheTest
