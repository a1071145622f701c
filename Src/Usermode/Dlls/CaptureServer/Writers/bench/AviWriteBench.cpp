// Writes 2,000 MJPEG frames of 200 KiB with a PCM track through the writer front to an AVI, and
// in the same run has ffmpeg remux the same frames and sound (-c copy) into an AVI in the same
// directory. Prints both throughputs and "avi-write ratio: X" (ours / ffmpeg's).
//
// Usage: avi_write [directory] [frames]   (default: ./bench-avi, 2000)

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AviStreamWriter.h"
#include "CaptureFileWriter.h"
#include "RegEntry.h"
#include "Win/MmReg.h"
#include "Win/WinGdi.h"

namespace {

constexpr int kRounds = 5;
constexpr size_t kFrameBytes = 200 * 1024;
constexpr int kWidth = 720, kHeight = 576;
constexpr DWORD kRate = 44100;
constexpr DWORD kSoundBytes = 1764 * 4;  // one PAL frame of 16-bit stereo
constexpr int kDistinctFrames = 16;      // frames kept in memory, each a little different
constexpr size_t kComMax = 65533;        // data bytes of one comment segment

bool Run(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A real JPEG picture brought to exactly kFrameBytes with comment segments after SOI (their bytes
// hold no 0xFF, so that no marker shows up inside them), the frame number in the first.
std::vector<uint8_t> PadFrame(const std::vector<uint8_t>& jpeg, int number) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t fill = kFrameBytes - jpeg.size();
  while (fill > 0) {
    size_t data = std::min(kComMax, fill - 4);
    if (fill - (data + 4) > 0 && fill - (data + 4) < 5) data -= 5;  // the last segment needs room
    out.push_back(0xFF);
    out.push_back(0xFE);
    out.push_back(static_cast<uint8_t>((data + 2) >> 8));
    out.push_back(static_cast<uint8_t>(data + 2));
    for (size_t i = 0; i < data; ++i) out.push_back(static_cast<uint8_t>((i * 31 + static_cast<size_t>(number)) % 0xFF));
    fill -= data + 4;
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

std::vector<uint8_t> Tone(size_t bytes) {
  std::vector<uint8_t> pcm(bytes);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    int16_t s = static_cast<int16_t>((i / 4) % 100 < 50 ? 8000 : -8000);
    std::memcpy(&pcm[i], &s, 2);
    std::memcpy(&pcm[i + 2], &s, 2);
  }
  return pcm;
}

// Bytes a second through the writer front, or a negative value on failure.
double RunOurs(const std::string& machinePath, const std::vector<std::vector<uint8_t>>& frames,
               const std::vector<uint8_t>& sound, int count) {
  std::vector<uint8_t> format(68, 0);
  BITMAPINFOHEADER bih{};
  bih.biSize = 68;
  bih.biWidth = kWidth;
  bih.biHeight = kHeight;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  std::memcpy(format.data(), &bih, sizeof bih);
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
  auto lend = [](const void* d, size_t n, WORD kind) {
    BUFFERHDR h{};
    h.cbSize = sizeof h;
    h.pData = static_cast<LPBYTE>(const_cast<void*>(d));
    h.cbBuffer = h.dwLength = static_cast<LONG>(n);
    h.wFlags = kind;
    return h;
  };
  auto start = std::chrono::steady_clock::now();
  CCaptureFileWriter front;
  if (front.Open(machinePath.c_str(), 40000) != CFW_S_OK) return -1;
  DWORD video = 0, audio = 0;
  BUFFERHDR vf = lend(format.data(), format.size(), 0), af = lend(&wfx, sizeof wfx, 0);
  if (front.AddStream(&video, kTwoccDc, &vf, 0, 0) != CFW_S_OK || front.AddStream(&audio, kTwoccWb, &af, 0, 0) != CFW_S_OK)
    return -1;
  for (int i = 0; i < count; ++i) {
    const auto& f = frames[static_cast<size_t>(i % kDistinctFrames)];
    BUFFERHDR v = lend(f.data(), f.size(), CHUNK_KEYFRAME);
    BUFFERHDR a = lend(sound.data() + static_cast<size_t>(i) * kSoundBytes, kSoundBytes, CHUNK_AUDIO);
    if (front.Write(video, &v) != CFW_S_OK || front.Write(audio, &a) != CFW_S_OK) return -1;
  }
  if (front.Close() != CFW_S_OK) return -1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(count) * (kFrameBytes + kSoundBytes) / seconds;
}

double RunFfmpeg(const std::string& dir, int count) {
  std::string out = dir + "/theirs.avi";
  std::string cmd = "ffmpeg -nostdin -v error -y -f mjpeg -framerate 25 -i '" + dir + "/frames.mjpeg' -f s16le -ar " +
                    std::to_string(kRate) + " -ac 2 -i '" + dir + "/tone.pcm' -map 0:v -map 1:a -c copy -f avi '" + out + "'";
  auto start = std::chrono::steady_clock::now();
  if (!Run(cmd)) return -1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(out);
  return static_cast<double>(count) * (kFrameBytes + kSoundBytes) / seconds;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::current_path() / "bench-avi").string();
  int count = argc > 2 ? std::atoi(argv[2]) : 2000;
  std::filesystem::create_directories(dir);
  if (!Run("command -v ffmpeg >/dev/null 2>&1")) {
    std::printf("ffmpeg is not installed\navi-write ratio: n/a\n");
    return 0;
  }
  // One real picture from ffmpeg, brought to 200 KiB.
  std::string picture = dir + "/picture.jpg";
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
           std::to_string(kHeight) + " -frames:v 1 -q:v 3 -f mjpeg '" + picture + "'")) {
    std::printf("avi-write: ffmpeg could not make the picture\n");
    return 1;
  }
  std::vector<uint8_t> jpeg = ReadFile(picture);
  if (jpeg.size() < 4 || jpeg.size() + 16 > kFrameBytes) {
    std::printf("avi-write: the picture is %zu bytes\n", jpeg.size());
    return 1;
  }
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kDistinctFrames; ++i) frames.push_back(PadFrame(jpeg, i));
  std::vector<uint8_t> sound = Tone(static_cast<size_t>(count) * kSoundBytes);
  {
    std::ofstream mjpeg(dir + "/frames.mjpeg", std::ios::binary);
    for (int i = 0; i < count; ++i) {
      const auto& f = frames[static_cast<size_t>(i % kDistinctFrames)];
      mjpeg.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    std::ofstream pcm(dir + "/tone.pcm", std::ios::binary);
    pcm.write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size()));
  }

  UserFiles::MapDrive('B', dir);
  // The capture file is preallocated as a capture set-up has it.
  DWORD megabytes = static_cast<DWORD>((static_cast<ULONGLONG>(count) * (kFrameBytes + kSoundBytes) >> 20) + 16), size = 4;
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_CAPTUREFILE, &megabytes, REG_DWORD, &size);
  // Write packets of 1 MiB, as a capture set-up for frames of this size has them ("PacketSize";
  // AVI_BENCH_PACKET overrides it, 0x20000 is the cached file's default).
  const char* packetSetting = std::getenv("AVI_BENCH_PACKET");
  DWORD packet = packetSetting ? static_cast<DWORD>(std::strtoul(packetSetting, nullptr, 0)) : 0x100000;
  RegWrite(HKEY_LOCAL_MACHINE, CCF_REGKEY, CCF_REGVALUE_PACKETSIZE, &packet, REG_DWORD, &size);

  // Rounds alternate which writer goes first; the medians speak, the disk swings between runs.
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < kRounds; ++round) {
    double ff = round % 2 ? RunFfmpeg(dir, count) : 0;
    double mine = RunOurs("B:\\ours.avi", frames, sound, count);
    DeleteFileA("B:\\ours.avi");
    if (round % 2 == 0) ff = RunFfmpeg(dir, count);
    if (mine <= 0) break;
    ours.push_back(mine);
    theirs.push_back(ff);
    if (ff > 0) ratios.push_back(mine / ff);
    if (std::getenv("BENCH_VERBOSE"))
      std::printf("  round %d: ours %.1f MiB/s, ffmpeg %.1f MiB/s\n", round, mine / 1048576.0, ff / 1048576.0);
  }
  std::filesystem::remove_all(dir);
  if (ours.empty()) {
    std::printf("avi-write: the writer failed\n");
    return 1;
  }
  std::printf("writer front to AVI: %.1f MiB/s (%d frames of 200 KiB with PCM, write packets of %lu KiB)\n",
              Median(ours) / 1048576.0, count, static_cast<unsigned long>(packet / 1024));
  if (ratios.empty()) {
    std::printf("ffmpeg -c copy to AVI: failed\navi-write ratio: n/a\n");
    return 0;
  }
  std::printf("ffmpeg -c copy to AVI: %.1f MiB/s\n", Median(theirs) / 1048576.0);
  std::printf("avi-write ratio: %.3f\n", Median(ratios));
  return 0;
}
