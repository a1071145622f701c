// Reads a 256 MiB file sequentially through the memory cache (read-ahead by the read thread,
// the caller locking and unlocking each cluster) and compares the throughput with a plain
// sequential read of the same file in the same block size and with fio's direct reads.
// Every reader starts with the file out of the page cache, so that all three read the disk as
// playback does (fio's direct reads never use it); the same figures with the file already in
// memory are printed too. Each figure is the median of several rounds; within a round the cache
// and the plain read take turns at going first, so that neither always finds the disk settled.
// For scale, a plain read that lands its blocks in turn all over an area of the cache's size (as
// any read-ahead has to keep what it read somewhere) is printed beside them; the references are
// the plain read into one buffer and fio. Prints one line per cluster size and, last,
// "cache-read ratio: X": the worst ratio, over the cluster sizes, of the cache to the better of
// the two references.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Kernel/MachineClock.h"
#include "MemoryCache.h"
#include "User/FileApi.h"

namespace {

constexpr LONGLONG kFileBytes = 256LL << 20;
constexpr int kRounds = 7;   // median of
constexpr int kFioRuns = 3;  // median of
constexpr DWORD kCacheBytes = 4 << 20;  // the cache's area, for every cluster size
constexpr auto kMissPoll = std::chrono::microseconds(100);  // a caller ahead of the read thread polls this long
constexpr auto kMissPollStep = std::chrono::microseconds(10);  // between two looks
constexpr DWORD kMissWaitMs = 1;        // then waits this long for the idle event, and polls again
constexpr int kMaxMissWaits = 10000;

using Clock = std::chrono::steady_clock;

double MiBPerSecond(LONGLONG bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(d).count();
}

// Touches one word per page so that the data is really looked at, as cheaply for every reader.
uint64_t Touch(const BYTE* p, DWORD n) {
  uint64_t sum = 0;
  for (DWORD i = 0; i + sizeof(uint64_t) <= n; i += 4096) sum += *reinterpret_cast<const uint64_t*>(p + i);
  return sum;
}

bool MakeFile(const std::string& path) {
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) == static_cast<uintmax_t>(kFileBytes))
    return true;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<BYTE> chunk(1 << 20);
  uint32_t x = 12345;
  for (LONGLONG done = 0; done < kFileBytes; done += static_cast<LONGLONG>(chunk.size())) {
    for (BYTE& b : chunk) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 24);
    if (fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      fclose(f);
      return false;
    }
  }
  return fclose(f) == 0;
}

// Drops the file's pages from the host's page cache (cold) or reads it once (warm). Dirty pages
// cannot be dropped: a freshly made file is written out first.
void Prepare(const std::string& path, bool cold) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  if (cold) {
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  } else {
    std::vector<BYTE> buffer(1 << 20);
    for (LONGLONG pos = 0; pread(fd, buffer.data(), buffer.size(), pos) > 0; pos += buffer.size()) {
    }
  }
  close(fd);
}

// Plain sequential reads into one block buffer, or (with an area larger than a block) into
// the area's blocks in turn.
double PlainRead(const std::string& path, DWORD block, DWORD area, uint64_t* sum) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::vector<BYTE> buffer(std::max(area, block));
  const DWORD slots = static_cast<DWORD>(buffer.size()) / block;
  for (size_t i = 0; i < buffer.size(); i += 4096) buffer[i] = 0;  // present, as CommitMem makes the cache's
  auto start = Clock::now();
  DWORD slot = 0;
  for (LONGLONG pos = 0; pos < kFileBytes; pos += block) {
    BYTE* into = buffer.data() + static_cast<size_t>(slot) * block;
    slot = (slot + 1) % slots;
    ssize_t got = pread(fd, into, block, pos);
    if (got <= 0) break;
    *sum += Touch(into, static_cast<DWORD>(got));
  }
  auto elapsed = Clock::now() - start;
  close(fd);
  return MiBPerSecond(kFileBytes, elapsed);
}

BUFFERHDR Cluster(HANDLE file, DWORD index, DWORD block) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  const LONGLONG pos = static_cast<LONGLONG>(index) * block;
  BHDR_SetFile(&h, file, static_cast<DWORD>(pos), static_cast<LONG>(pos >> 32), block);
  return h;
}

// Locks cluster `index` into `r`, polling for a short while: on a miss the read thread is
// usually reading that very cluster. True when it was locked.
bool PollCluster(CMemoryCache& cache, HANDLE file, DWORD index, DWORD block, BUFFERHDR* r) {
  const auto until = Clock::now() + kMissPoll;
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    *r = Cluster(file, index, block);
    if (cache.LockData(r) == 0) return true;
    // Not at once again: every look takes the entry list's lock, which the read thread needs.
    // The processor is offered first, in case the read thread waits for it.
    std::this_thread::yield();
    for (const auto next = now + kMissPollStep; Clock::now() < next;) __builtin_ia32_pause();
  }
  return false;
}

// The caller keeps every cluster the cache has room for queued ahead of the one it consumes
// (one block stays free for the read that follows, and the need list bounds it too) and tops
// the window up by a cluster for every cluster consumed, as a player does. A miss polls briefly
// before it waits for the idle event in short bounded steps: the idle event comes only once the
// whole window has been read, and sleeping until then would leave the read thread without work
// for as long as the caller takes to wake and queue more.
double CacheRead(const std::string& path, DWORD block, uint64_t* sum) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  double rate = 0;
  {
    CMemoryCache cache;
    cache.AddUser(idle, nullptr, 0);
    DWORD shift = 0;
    while ((1u << shift) < block) ++shift;
    if (cache.Init(kCacheBytes, nullptr, shift) != 0) return 0;
    cache.CommitMem();
    const DWORD clusters = static_cast<DWORD>(kFileBytes / block);
    // The need list can take every request of the window, even before the first is read.
    const DWORD ahead = std::min(kCacheBytes / block - 1, CMemoryCache::kNeedCapacity);
    DWORD queued = 0;
    auto start = Clock::now();
    for (DWORD i = 0; i < clusters; ++i) {
      for (; queued < clusters && queued < i + ahead; ++queued) {
        BUFFERHDR r = Cluster(file, queued, block);
        if (cache.Preload(&r) != 0) break;
      }
      BUFFERHDR r;
      for (int waits = 0; !PollCluster(cache, file, i, block, &r); ++waits) {
        if (waits > kMaxMissWaits) return 0;
        WaitForSingleObject(idle, kMissWaitMs);
      }
      *sum += Touch(r.pData, static_cast<DWORD>(r.dwLength));
      cache.Unlock(&r);
    }
    rate = MiBPerSecond(kFileBytes, Clock::now() - start);
  }
  CloseHandle(idle);
  CloseHandle(file);
  return rate;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// fio's direct sequential read of the same file and block size; 0 when fio is not there.
double FioRead(const std::string& path, DWORD block) {
  std::string cmd = "fio --name=cache-ref --filename=" + path + " --rw=read --direct=1 --ioengine=psync --bs=" +
                    std::to_string(block) + " --size=" + std::to_string(kFileBytes) +
                    " --output-format=terse --terse-version=3 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  if (pclose(p) != 0) return 0;
  // Terse v3: field 7 (1-based) is the read bandwidth in KiB/s.
  size_t pos = 0;
  for (int field = 1; field < 7 && pos != std::string::npos; ++field) pos = out.find(';', pos) + 1;
  if (pos == 0 || pos >= out.size()) return 0;
  return std::atof(out.c_str() + pos) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  Machine::SetClockMode(Machine::ClockMode::Real);
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::current_path() / "bench-data").string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/cache-read.bin";
  if (!MakeFile(path)) {
    fprintf(stderr, "cannot make %s\n", path.c_str());
    return 1;
  }
  uint64_t sum = 0;
  double worst = 1e9;
  for (DWORD block : {64u << 10, 256u << 10, 1u << 20}) {
    double cache[2] = {0, 0}, plain[2] = {0, 0}, spread[2] = {0, 0};  // [cold, warm]
    for (int warm = 0; warm < 2; ++warm) {
      std::vector<double> cacheRuns, plainRuns, spreadRuns;
      for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
          Prepare(path, !warm);
          switch ((round + turn) % 3) {
            case 0: cacheRuns.push_back(CacheRead(path, block, &sum)); break;
            case 1: plainRuns.push_back(PlainRead(path, block, block, &sum)); break;
            default: spreadRuns.push_back(PlainRead(path, block, kCacheBytes, &sum)); break;
          }
        }
      }
      cache[warm] = Median(cacheRuns);
      plain[warm] = Median(plainRuns);
      spread[warm] = Median(spreadRuns);
    }
    std::vector<double> fioRuns;
    for (int run = 0; run < kFioRuns; ++run) fioRuns.push_back(FioRead(path, block));
    const double fio = Median(fioRuns);
    const double best = std::max(plain[0], fio);
    const double ratio = best > 0 ? cache[0] / best : 0;
    worst = std::min(worst, ratio);
    printf("cache-read %4u KiB from disk: cache %6.0f MiB/s | pread %6.0f MiB/s (%.2f) | fio --direct=1 %6.0f MiB/s "
           "(%.2f) | ratio to the better %.2f\n",
           block >> 10, cache[0], plain[0], plain[0] > 0 ? cache[0] / plain[0] : 0, fio, fio > 0 ? cache[0] / fio : 0,
           ratio);
    printf("cache-read %4u KiB in memory: cache %6.0f MiB/s | pread %6.0f MiB/s (%.2f)\n", block >> 10, cache[1],
           plain[1], plain[1] > 0 ? cache[1] / plain[1] : 0);
    for (int warm = 0; warm < 2; ++warm)
      printf("cache-read %4u KiB %s, for scale: pread over a %u MiB area %6.0f MiB/s (%.2f of pread; cache %.2f of it)\n",
             block >> 10, warm ? "in memory" : "from disk", kCacheBytes >> 20, spread[warm],
             plain[warm] > 0 ? spread[warm] / plain[warm] : 0, spread[warm] > 0 ? cache[warm] / spread[warm] : 0);
  }
  printf("(checksum %llx)\n", static_cast<unsigned long long>(sum));
  printf("cache-read ratio: %.2f\n", worst);
  return 0;
}
