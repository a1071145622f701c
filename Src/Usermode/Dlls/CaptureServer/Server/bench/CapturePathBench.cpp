// The whole capture path on simulated time: 60 seconds of full PAL frames (the board's highest
// data rate) with audio, from the board through the driver, Kivcore, the engine and the writer
// into an AVI file in the working folder. The path's CPU time per frame is the process's CPU
// time less what the simulated board spends drawing and coding its fields (hardware on the real
// board). The reference is one memcpy of an average frame.
// Prints "capture-path ratio: X" (memcpy time / path time per frame, higher is better).
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "CaptureEngine.h"
#include "Kernel/PnpManager.h"
#include "User/FileApi.h"
#include "User/WinBase.h"
#include "WDMinit.h"

namespace {

constexpr LONG kSeconds = 60;
constexpr DWORD kFinishMs = (kSeconds + 10) * 1000;
constexpr int kCopySources = 16;  // distinct frames, so that the copies do not all come from the cache
constexpr int kCopies = 4000;
constexpr const char* kService = "LumoMJPG";
constexpr const char* kBridgeVendor = "PCI\\VEN_11DE";

std::atomic<long> g_finished{-1};

long STDMETHODCALLTYPE OnCapture(long code, long value, long) {
  if (code == CAPCB_FINISHED) g_finished = value;
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one copy of `bytes`.
double MemcpySeconds(size_t bytes) {
  std::vector<std::vector<unsigned char>> sources(kCopySources, std::vector<unsigned char>(bytes));
  for (int i = 0; i < kCopySources; ++i) std::memset(sources[i].data(), i * 7 + 1, bytes);
  std::vector<unsigned char> target(bytes);
  unsigned sum = 0;
  const double start = CpuSeconds();
  for (int i = 0; i < kCopies; ++i) {
    std::memcpy(target.data(), sources[i % kCopySources].data(), bytes);
    sum += target[i % bytes];
  }
  const double seconds = CpuSeconds() - start;
  if (sum == 1) std::puts("");  // keeps the copies
  return seconds / kCopies;
}

// Full frames at the largest size the driver's buffers hold.
bool FullFrames(CCaptureEngine& engine) {
  KivVideoParams& v = engine.m_v0pr;
  v.dwSingleField = 0;
  v.dwHeight = v.dwCropHeight = v.dwHeight * 2;
  engine.m_bV0prChanged = true;
  return engine.ApplyVideoParams() >= 0 && engine.m_v0pr.dwSingleField == 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "capture-path: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return Fail("no working folder");
  UserFiles::MapDrive('D', cwd);
  SimBoard::LumoBoard board(SimBoard::BoardPreset::TarnPlus);
  board.Fields().SetLineSystem(SimBoard::LineSystem::Lines625);
  SimBoard::BoardOnPci pci(board);
  Machine::Pnp::RegisterDriver(kService, kBridgeVendor, DriverEntry);
  const Machine::Pnp::NodeId node = Machine::Pnp::PlugPciDevice(pci.Model());
  if (Machine::Pnp::State(node) != Machine::Pnp::NodeState::Started) return Fail("the board did not start");

  int exit = 0;
  {
    CCaptureEngine engine;
    CaptureCaps caps{};
    if (engine.Open(&caps) != 0 || engine.OpenVideo(engine.VBufferCount()) != 0 || engine.OpenAudio(0, 0) != 0)
      return Fail("the engine did not open");
    if (!FullFrames(engine)) return Fail("the board refused full frames");
    engine.SetCallback(OnCapture, 0);
    if (engine.OpenWriter("D:\\capture-path.avi") != 0) return Fail("the file could not be created");

    const uint64_t codingBefore = board.Dma().CodingCpuNanoseconds();
    const double before = CpuSeconds();
    if (engine.Start(FEED_VIDEO | FEED_AUDIO, kSeconds) != 0) return Fail("the capture did not start");
    const DWORD start = GetTickCount();
    while (g_finished.load() < 0 && GetTickCount() - start < kFinishMs) Sleep(100);
    const double cpu = CpuSeconds() - before;
    const double coding = static_cast<double>(board.Dma().CodingCpuNanoseconds() - codingBefore) / 1e9;

    const long frames = g_finished.load();
    if (frames <= 0) {
      exit = Fail("the capture did not finish");
    } else {
      const double path = (cpu - coding) / static_cast<double>(frames);
      // The file less its audio: the frames, and a little index.
      const auto fileBytes = std::filesystem::file_size(std::string(cwd) + "/capture-path.avi");
      const auto audioBytes = static_cast<uintmax_t>(kSeconds) * engine.m_wawp.wfx.nAvgBytesPerSec;
      const size_t frameBytes = static_cast<size_t>((fileBytes - audioBytes) / static_cast<uintmax_t>(frames));
      const double copy = MemcpySeconds(frameBytes);
      std::printf("capture-path: %ld frames of %zu bytes on average, %d dropped; CPU %.3f s, board coding %.3f s\n",
                  frames, frameBytes, static_cast<int>(engine.DroppedFrames()), cpu, coding);
      std::printf("capture-path: %.1f us a frame on the path, %.1f us for one memcpy of a frame\n", path * 1e6,
                  copy * 1e6);
      std::printf("capture-path ratio: %.3g\n", copy / path);
    }
    engine.Close();
  }
  Machine::Pnp::RemoveDevice(node);
  Machine::Pnp::UnregisterDriver(kService);
  return exit;
}
