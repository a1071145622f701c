// Writes (once, kept in the working folder) a 1 GiB OpenDML capture of MJPEG frames and PCM
// sound through our writers, then reads it sequentially through CAVISource, both streams in
// time order, and has ffmpeg read the same file (-c copy -f null) in the same run. Prints both
// rates and "avi-read ratio: X" (ours / ffmpeg's; medians of alternating rounds).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AviSource.h"
#include "BenchCapture.h"
#include "CachedFile.h"
#include "RegEntry.h"
#include "User/FileApi.h"

namespace {

constexpr ULONGLONG kFileBytes = 1ull << 30;
constexpr int kRounds = 3;

// Bytes of both streams per second, or -1.
double ReadOurs(const std::string& machinePath, ULONGLONG* bytes) {
  auto start = std::chrono::steady_clock::now();
  CAVISource source;
  if (source.Open(machinePath.c_str()) != WFX_OK) return -1;
  *bytes = 0;
  for (;;) {
    const REFERENCE_TIME v = source.GetPosition(AviFcc::Vids), a = source.GetPosition(AviFcc::Auds);
    if (v == CAVISource::kNoPosition && a == CAVISource::kNoPosition) break;
    const FOURCC stream = a == CAVISource::kNoPosition || (v != CAVISource::kNoPosition && v <= a) ? AviFcc::Vids : AviFcc::Auds;
    REFERENCE_TIME t = 0;
    BUFFERHDR* s = source.GetNextSample(stream, t);
    if (!s) return -1;
    *bytes += static_cast<ULONGLONG>(s->dwLength);
    source.ReleaseSample(s);
  }
  return static_cast<double>(*bytes) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ReadFfmpeg(const std::string& hostPath, ULONGLONG bytes) {
  auto start = std::chrono::steady_clock::now();
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + hostPath + "' -map 0 -c copy -f null - >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(bytes) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string dir = std::filesystem::absolute("bench-avi-read").string();
  std::filesystem::create_directories(dir);
  UserFiles::MapDrive('B', dir);
  DWORD zero = 0, size = 4;
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &zero, REG_DWORD, &size);
  const std::string host = dir + "/capture.avi";
  std::error_code ec;
  if (std::filesystem::file_size(host, ec) < kFileBytes || ec) {
    if (!WriteBenchCapture("B:\\capture.avi", kFileBytes)) {
      std::printf("avi-read: the capture file could not be written\navi-read ratio: 0\n");
      return 1;
    }
  }
  std::vector<double> ours, theirs;
  ULONGLONG bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double ff = round % 2 ? ReadFfmpeg(host, bytes) : 0;
    const double mine = ReadOurs("B:\\capture.avi", &bytes);
    const double ff2 = round % 2 ? ff : ReadFfmpeg(host, bytes);
    if (mine < 0 || ff2 < 0) {
      std::printf("avi-read: a read failed (ours %.0f, ffmpeg %.0f)\navi-read ratio: 0\n", mine, ff2);
      return 1;
    }
    ours.push_back(mine);
    theirs.push_back(ff2);
  }
  const double mine = Median(ours), ff = Median(theirs);
  std::printf("avi-read: CAVISource %.0f MiB/s, ffmpeg -c copy -f null %.0f MiB/s over %.2f GiB of samples\n", mine / 1048576,
              ff / 1048576, static_cast<double>(bytes) / (1ull << 30));
  std::printf("avi-read ratio: %.2f\n", mine / ff);
  return 0;
}
