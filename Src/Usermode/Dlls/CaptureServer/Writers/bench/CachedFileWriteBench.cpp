// Writes 1 GiB through CCachedFile in capture-sized pieces (100-400 KiB, unaligned lengths and
// source addresses) and compares the throughput with fio's direct sequential 128 KiB writes on
// the same directory, in the same run. Both sides time the same phase, the data writes: fio's
// bandwidth leaves out its file's layout, open and close, and so does ours (the preallocation
// at Open, the last packet and the trim at Close). Prints "cached-file-write ratio: X" (ours / fio).
//
// Usage: cached_file_write [directory] [MiB]   (default: ./bench-scratch, 1024)

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "CachedFile.h"
#include "RegEntry.h"

namespace {

constexpr int kRounds = 9;

// fio's write bandwidth in bytes per second, or a negative value when it could not run.
double RunFio(const std::string& dir, unsigned long long mib) {
  std::string cmd = "fio --name=cfw --directory='" + dir + "' --direct=1 --rw=write --bs=128k --size=" +
                    std::to_string(mib) + "m --ioengine=psync --minimal 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return -1;
  // Terse format: field 48 is the write bandwidth in KiB/s.
  size_t at = 0;
  for (int field = 1; field < 48 && at != std::string::npos; ++field) at = out.find(';', at) + 1;
  if (at == 0 || at == std::string::npos) return -1;
  std::filesystem::remove(dir + "/cfw.0.0");
  return std::atof(out.c_str() + at) * 1024.0;
}

double RunCachedFile(const std::string& file, unsigned long long mib) {
  const ULONGLONG total = mib << 20;
  std::vector<BYTE> source(400 * 1024 + 64);
  std::mt19937 rng(7);
  for (auto& b : source) b = static_cast<BYTE>(rng());
  CCachedFile f;
  if (!f.Open(file.c_str(), CCF_CACHED | CCF_CREATE | 0x2)) return -1;
  auto start = std::chrono::steady_clock::now();
  ULONGLONG written = 0;
  while (written < total) {
    DWORD length = static_cast<DWORD>(100 * 1024 + rng() % (300 * 1024)) | 1;
    length = static_cast<DWORD>(std::min<ULONGLONG>(length, total - written));
    const BYTE* from = source.data() + rng() % 61;
    if (f.Write(from, length) != length) return -1;
    written += length;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!f.Close()) return -1;
  return static_cast<double>(total) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::current_path() / "bench-scratch").string();
  unsigned long long mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::filesystem::create_directories(dir);
  UserFiles::MapDrive('B', dir);
  std::string file = "B:\\cached-file-bench.bin";

  // The capture file is preallocated as a capture set-up has it ("CaptureFile"), as fio lays
  // out its file before writing.
  DWORD megabytes = static_cast<DWORD>(mib), size = 4;
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &megabytes, REG_DWORD, &size);

  // Pairs run back to back in alternating order; the median pair says the ratio, as the disk's
  // own swings between runs are larger than the difference measured.
  std::vector<double> ratios, ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    double fioFirst = round % 2 ? RunFio(dir, mib) : 0;
    double mine = RunCachedFile(file, mib);
    DeleteFileA(file.c_str());
    double fio = round % 2 ? fioFirst : RunFio(dir, mib);
    if (mine <= 0) break;
    ours.push_back(mine);
    theirs.push_back(fio);
    if (fio > 0) ratios.push_back(mine / fio);
    if (std::getenv("BENCH_VERBOSE")) std::printf("  round %d: cached %.1f MiB/s, fio %.1f MiB/s\n", round, mine / 1048576.0, fio / 1048576.0);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double bestOurs = median(ours), bestFio = median(theirs), ratio = median(ratios);
  std::filesystem::remove_all(dir);
  if (bestOurs <= 0) {
    std::printf("cached-file-write: the cached file write failed\n");
    return 1;
  }
  std::printf("cached file: %.1f MiB/s (%llu MiB in 100-400 KiB unaligned pieces)\n", bestOurs / 1048576.0, mib);
  if (bestFio <= 0) {
    std::printf("fio --direct=1 --rw=write --bs=128k: not available\n");
    std::printf("cached-file-write ratio: n/a\n");
    return 0;
  }
  std::printf("fio --direct=1 --rw=write --bs=128k: %.1f MiB/s\n", bestFio / 1048576.0);
  std::printf("cached-file-write ratio: %.3f\n", ratio);
  return 0;
}
