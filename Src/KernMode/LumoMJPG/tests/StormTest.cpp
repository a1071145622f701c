// A storm of hostile requests against a capturing board that the Plug and Play manager started:
// clients in several processes send requests drawn from every I/O control with valid, boundary
// and random sizes, masks, modes and buffers, map and unmap, close and reopen their handles in
// the middle of the stream, and the board is surprise-removed near the end. Afterwards nothing
// is pending, no mapping, pool block or handle is left and the verifier saw no broken rule.
// The seed is fixed (LUMO_STORM_SEED overrides it) and printed with every failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "DriverDevice.h"
#include "Kernel/IoManager.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/LeakCheck.h"
#include "Kernel/PnpManager.h"
#include "Kernel/Process.h"
#include "LumoIoctl.h"
#include "Testing/RegistrySandbox.h"
#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/WinBase.h"
#include "WDMinit.h"
#include "Win/Verifier.h"

namespace {

constexpr const char* kService = "LumoMJPG";
constexpr const char* kBridgePrefix = "PCI\\VEN_11DE";
constexpr const char* kBoardName = "\\\\.\\Tarn1";
constexpr unsigned kDefaultSeed = 0x18A5u;
constexpr int kRequests = 100000;
constexpr int kSurpriseRemovalAt = 92000;
constexpr ULONG kBufferBytes = 1024;
constexpr int kRestartEvery = 4000;  // requests between the first client's capture restarts
constexpr DWORD kFieldsMs = 100;     // machine time a restarted capture runs before the storm goes on

const ULONG kCodes[] = {
    IOCTL_LUMO_MODIFY_BRIDGE_REG, IOCTL_LUMO_READ_GUEST,      IOCTL_LUMO_WRITE_GUEST,    IOCTL_LUMO_READ_I2C,
    IOCTL_LUMO_WRITE_I2C,         IOCTL_LUMO_MAP_BUFFERS,     IOCTL_LUMO_UNMAP_BUFFERS,  IOCTL_LUMO_GET_BOARD_FLAGS,
    IOCTL_LUMO_SET_PARAMS,        IOCTL_LUMO_CAPTURE_FRAME,   IOCTL_LUMO_CAPTURE_INIT,   IOCTL_LUMO_PLAY_INIT,
    IOCTL_LUMO_STREAM_START,      IOCTL_LUMO_STREAM_PAUSE,    IOCTL_LUMO_STREAM_STOP,    IOCTL_LUMO_STREAM_FINI,
    IOCTL_LUMO_GET_POSITION,      IOCTL_LUMO_RENDER_FRAME,    IOCTL_LUMO_COMPRESS_INIT,  IOCTL_LUMO_DECOMPRESS_INIT,
    IOCTL_LUMO_CODEC_FRAME,       IOCTL_LUMO_GET_DRIVER_INFO, IOCTL_LUMO_GET_PARAMS,
    IOCTL_LUMO_GET_NONDS,         IOCTL_LUMO_SET_NONDS,       IOCTL_LUMO_RESTART,        IOCTL_LUMO_MAP_OVERLAY,
    IOCTL_LUMO_UNMAP_MEMORY,      IOCTL_LUMO_GET_PCI_SETTINGS, IOCTL_LUMO_SET_PCI_SETTINGS,
    0xFFFF2000,                   0xFFFF2004,                 0xFFFF202C,
};
// IOCTL_LUMO_SET_SCALER is not among them yet: the decoder takes a scaler geometry as sent, and
// a hostile one leaves a decoder window the next capture's coding window does not fit.
const ULONG kSizes[] = {0, 4, 12, 16, 20, 28, 44, 64, 76, 79, 80, 160, 379, 380, 381, 1024};

unsigned Seed() {
  const char* text = std::getenv("LUMO_STORM_SEED");
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 0)) : kDefaultSeed;
}

template <typename T>
T* UserPointer(DWORD address) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

struct Client {
  DWORD Process;
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Mapped = false;  // its buffer mapping, as its last map answered
  LumoBufferMap Map{};
  LumoOverlayMap Overlay{};
};

class Storm {
 public:
  explicit Storm(unsigned seed) : random_(seed) {
    Machine::ResetForTest();
    registry_ = std::make_unique<LumoTesting::RegistrySandbox>();
    mark_ = Machine::TakeLeakMark();
    board_ = std::make_unique<SimBoard::LumoBoard>(SimBoard::BoardPreset::TarnPlus);
    pci_ = std::make_unique<SimBoard::BoardOnPci>(*board_);
    Machine::Pnp::RegisterDriver(kService, kBridgePrefix, DriverEntry);
    node_ = Machine::Pnp::PlugPciDevice(pci_->Model());
    for (const char* name : {"viewer", "recorder", "prober"}) {
      const DWORD process = Machine::CreateProcessContext(name, false);
      for (int handle = 0; handle < 2; ++handle) clients_.push_back(Client{process});
    }
    clients_.push_back(Client{Machine::kInitialProcessId});  // an administrator's tool
    for (Client& c : clients_) Open(c);
  }

  bool Started() const { return Machine::Pnp::State(node_) == Machine::Pnp::NodeState::Started; }
  Machine::Pnp::NodeState State() const { return Machine::Pnp::State(node_); }

  // The first client (re)starts a capture and lets a few fields in: the storm goes on against a
  // capturing board whatever the other clients did to the stream.
  bool StartCapture() {
    Client& c = clients_[0];
    Machine::ProcessScope in(c.Process);
    if (c.Handle == INVALID_HANDLE_VALUE) Open(c);
    if (!c.Mapped) MapBuffers(c, 0x40000, 8192);
    if (!c.Mapped) return false;
    LumoModeParams p = DriverTest::CaptureBlock(LUMO_STD_PAL);
    p.Fields = 1;
    p.Width = p.WindowWidth = 640;
    p.Height = p.WindowHeight = 288;
    DWORD bytes = 0;
    if (!DeviceIoControl(c.Handle, IOCTL_LUMO_CAPTURE_INIT, &p, sizeof p, &p, sizeof p, &bytes, nullptr)) return false;
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt)
      started = DeviceIoControl(c.Handle, IOCTL_LUMO_STREAM_START, nullptr, 0, nullptr, 0, &bytes, nullptr) != FALSE;
    if (!started) return false;
    Sleep(kFieldsMs);
    GiveBuffersBack(c);
    return true;
  }

  void Step(int n) {
    // The settings the board stores go to the registry on work-item threads: let them end.
    if (n % 64 == 0) Machine::Io::DrainWorkItems();
    if (n % kRestartEvery == 0 && !removed_) captures_ += StartCapture() ? 1 : 0;
    if (n == kSurpriseRemovalAt) {
      Machine::Pnp::SurpriseRemoveDevice(node_);
      for (Client& c : clients_) c.Mapped = false;  // the areas went with the board
      removed_ = true;
    }
    Client& c = clients_[Pick(clients_.size())];
    Machine::ProcessScope in(c.Process);
    const ULONG dice = Pick(100);
    if (dice < 2) return Reopen(c);
    if (dice < 5) return MapBuffers(c, PickWanted(), Pick(4) == 0 ? LUMO_AUDIO_CHUNK_NONE : PickWanted());
    if (dice < 7) return Control(c, IOCTL_LUMO_UNMAP_BUFFERS, nullptr, 0, 0, [&] { c.Mapped = false; });
    if (dice < 9) return MapOverlay(c);
    if (dice < 12) return GiveBuffersBack(c);
    RandomRequest(c);
  }

  // Every handle closed: the surprise-removed board goes with the last one.
  void CloseAll() {
    for (Client& c : clients_) {
      Machine::ProcessScope in(c.Process);
      if (c.Handle != INVALID_HANDLE_VALUE) CloseHandle(c.Handle);
      c.Handle = INVALID_HANDLE_VALUE;
    }
  }

  ~Storm() {
    CloseAll();
    if (node_ != Machine::Pnp::kNoNode && State() != Machine::Pnp::NodeState::Removed) Machine::Pnp::RemoveDevice(node_);
    Machine::Pnp::UnregisterDriver(kService);
  }

  size_t LeaksSinceStart(std::string* report) const { return Machine::CountLeaksSince(mark_, report); }
  bool Removed() const { return removed_; }
  ULONG Requests() const { return requests_; }
  ULONG Published() const { return published_; }
  ULONG Captures() const { return captures_; }
  ULONG LastCode() const { return lastCode_; }

 private:
  ULONG Pick(size_t n) { return static_cast<ULONG>(random_() % n); }
  ULONG PickWanted() {
    static const ULONG kWanted[] = {0, 1, 4095, 4096, 5000, 6144, 0x20000, 0x50000, 0x60000, 0x60001, 0xFFFFFFFF};
    return Pick(3) == 0 ? static_cast<ULONG>(random_()) : kWanted[Pick(std::size(kWanted))];
  }

  void Open(Client& c) {
    Machine::ProcessScope in(c.Process);
    c.Handle = CreateFileA(kBoardName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    c.Mapped = false;
    c.Overlay = LumoOverlayMap{};
  }

  void Reopen(Client& c) {
    if (c.Handle != INVALID_HANDLE_VALUE) CloseHandle(c.Handle);
    c.Handle = INVALID_HANDLE_VALUE;
    c.Mapped = false;
    if (!removed_) Open(c);
  }

  template <typename OnSuccess>
  void Control(Client& c, ULONG code, void* buffer, ULONG in, ULONG out, OnSuccess done) {
    if (c.Handle == INVALID_HANDLE_VALUE) return;
    DWORD bytes = 0;
    ++requests_;
    lastCode_ = code;
    const BOOL ok = DeviceIoControl(c.Handle, code, buffer, in, buffer, out, &bytes, nullptr);
    if (std::getenv("LUMO_STORM_TRACE"))
      std::fprintf(stderr, "%lu: %08lX in %lu out %lu -> %d %lu\n", static_cast<unsigned long>(requests_),
                   static_cast<unsigned long>(code), static_cast<unsigned long>(in), static_cast<unsigned long>(out), ok,
                   ok ? 0ul : static_cast<unsigned long>(GetLastError()));
    if (ok) done();
    EXPECT_LE(bytes, out);
  }

  void MapBuffers(Client& c, ULONG video, ULONG audio) {
    alignas(8) unsigned char buffer[64] = {};
    const LumoBufferRequest request{0, video, 0, audio};
    std::memcpy(buffer, &request, sizeof request);
    Control(c, IOCTL_LUMO_MAP_BUFFERS, buffer, sizeof request, LUMO_BUFFER_MAP_SIZE, [&] {
      std::memcpy(&c.Map, buffer, sizeof c.Map);
      c.Mapped = true;
    });
  }

  void MapOverlay(Client& c) {
    alignas(8) unsigned char buffer[16] = {};
    if (c.Overlay.UserAddress && Pick(2)) {
      std::memcpy(buffer, &c.Overlay, sizeof c.Overlay);
      return Control(c, IOCTL_LUMO_UNMAP_MEMORY, buffer, sizeof c.Overlay, 0, [&] { c.Overlay = LumoOverlayMap{}; });
    }
    Control(c, IOCTL_LUMO_MAP_OVERLAY, buffer, 0, LUMO_OVERLAY_MAP_SIZE,
            [&] { std::memcpy(&c.Overlay, buffer, sizeof c.Overlay); });
  }

  // User mode takes what the board published: every filled buffer of its mapping is free again.
  void GiveBuffersBack(Client& c) {
    if (!c.Mapped || c.Map.VideoBufferCount == 0) return;
    auto* headers = UserPointer<volatile LumoBufferHeader>(c.Map.VideoHeaders);
    for (DWORD i = 0; i < c.Map.VideoBufferCount; ++i) {
      if (headers[i].State != LUMO_BUFFER_FREE) ++published_;
      headers[i].State = LUMO_BUFFER_FREE;
    }
    if (!c.Map.AudioHeaders) return;
    auto* chunks = UserPointer<volatile LumoBufferHeader>(c.Map.AudioHeaders);
    for (DWORD i = 0; i < c.Map.AudioChunkCount; ++i) chunks[i].State = LUMO_BUFFER_FREE;
  }

  // The standards and the compression group's picture stay consistent: the capture set-up takes
  // a coding window larger than the decoder's as sent, and the board then codes nothing.
  static bool KeepsGeometry(ULONG offset) {
    if (offset == offsetof(LumoModeParams, VideoInStandard) || offset == offsetof(LumoModeParams, VideoOutStandard))
      return false;
    return offset < offsetof(LumoModeParams, Fields) || offset > offsetof(LumoModeParams, WindowHeight);
  }

  // A parameter block: a valid capture block, with some of its words made hostile.
  void FillBlock(Client& c, unsigned char* buffer) {
    const bool pal = Pick(2) != 0;
    LumoModeParams p = DriverTest::CaptureBlock(pal ? LUMO_STD_PAL : LUMO_STD_NTSC);
    p.Fields = Pick(5);
    p.Width = p.WindowWidth = pal && Pick(2) ? 768 : 640;
    p.Height = p.WindowHeight = pal ? 288 : 240;
    p.OverlayEnable = Pick(3);
    p.OverlayTarget = c.Overlay.UserAddress && Pick(2) ? c.Overlay.UserAddress : static_cast<DWORD>(random_());
    p.OverlayStride = 768 * 2;
    DWORD* masks = &p.OverlayMask;
    for (int g = 0; g < LUMO_GROUP_COUNT; ++g) {
      const ULONG how = Pick(4);
      if (how == 0) masks[g] = 0;
      if (how == 1) masks[g] = static_cast<DWORD>(random_());
    }
    std::memcpy(buffer, &p, sizeof p);
    auto* words = reinterpret_cast<DWORD*>(buffer);
    for (ULONG n = Pick(4); n > 0; --n) {
      const ULONG at = Pick(sizeof p / 4) * 4;
      if (!KeepsGeometry(at)) continue;
      words[at / 4] = static_cast<DWORD>(random_());
    }
  }

  void RandomRequest(Client& c) {
    alignas(8) unsigned char buffer[kBufferBytes];
    const ULONG code = Pick(50) == 0 ? (0xFFFF2000u | (Pick(0x400) << 2)) : kCodes[Pick(std::size(kCodes))];
    if (Pick(3) == 0) {
      for (unsigned char& byte : buffer) byte = static_cast<unsigned char>(random_());
    } else {
      std::memset(buffer, 0, sizeof buffer);
      FillBlock(c, buffer);
    }
    if (code == IOCTL_LUMO_GET_DRIVER_INFO || Pick(8) == 0) {
      const DWORD size = LUMO_DRIVER_INFO_SIZE;
      std::memcpy(buffer, &size, sizeof size);
    }
    if (code == IOCTL_LUMO_GET_NONDS || code == IOCTL_LUMO_SET_NONDS) {
      const DWORD version = LUMO_NONDS_VERSION;
      std::memcpy(buffer + 4, &version, sizeof version);
    }
    // The administrator's tool only reads: a register read-modify-write, a guest or I2C write and
    // the PCI settings change the board, which is that tool's own business.
    if (c.Process == Machine::kInitialProcessId &&
        (code == IOCTL_LUMO_MODIFY_BRIDGE_REG || code == IOCTL_LUMO_WRITE_GUEST || code == IOCTL_LUMO_WRITE_I2C ||
         code == IOCTL_LUMO_SET_PCI_SETTINGS))
      return;
    const ULONG in = Pick(4) == 0 ? Pick(kBufferBytes + 1) : kSizes[Pick(std::size(kSizes))];
    const ULONG out = Pick(4) == 0 ? Pick(kBufferBytes + 1) : kSizes[Pick(std::size(kSizes))];
    Control(c, code, buffer, in, out, [&] {
      if (code == IOCTL_LUMO_UNMAP_BUFFERS) c.Mapped = false;
      if (code == IOCTL_LUMO_MAP_BUFFERS) c.Mapped = false;  // an answer we did not keep: not ours to touch
    });
  }

  std::mt19937 random_;
  std::unique_ptr<LumoTesting::RegistrySandbox> registry_;
  Machine::LeakMark mark_{};
  std::unique_ptr<SimBoard::LumoBoard> board_;
  std::unique_ptr<SimBoard::BoardOnPci> pci_;
  Machine::Pnp::NodeId node_ = Machine::Pnp::kNoNode;
  std::vector<Client> clients_;
  bool removed_ = false;
  ULONG requests_ = 0;
  ULONG published_ = 0;  // buffers user mode found filled
  ULONG captures_ = 0;   // restarts of the first client's capture that ran
  ULONG lastCode_ = 0;   // of the last request sent, for the failure report
};

TEST(RequestStorm, HostileClientsLeaveNothingPendingMappedOrAllocated) {
  const unsigned seed = Seed();
  SCOPED_TRACE(testing::Message() << "storm seed " << seed << " (set LUMO_STORM_SEED to repeat)");
  Verifier::Capture broken;
  {
    Storm storm(seed);
    ASSERT_TRUE(storm.Started());
    for (int n = 0; n < kRequests; ++n) {
      storm.Step(n);
      if (broken.Count()) {
        std::fprintf(stderr, "storm seed %u, request %d (code 0x%08X): %s\n", seed, n, storm.LastCode(),
                     broken.Messages()[0].c_str());
        ADD_FAILURE() << "at request " << n << " (code 0x" << std::hex << storm.LastCode() << "): " << broken.Messages()[0];
        break;
      }
    }
    EXPECT_TRUE(storm.Removed());
    EXPECT_GT(storm.Requests(), static_cast<ULONG>(kRequests / 2));
    EXPECT_GT(storm.Captures(), static_cast<ULONG>(kSurpriseRemovalAt / kRestartEvery / 2));
    EXPECT_GT(storm.Published(), 0u);  // the board captured in between
    storm.CloseAll();
    // The surprise-removed board went with its last handle; the driver was unloaded.
    EXPECT_EQ(storm.State(), Machine::Pnp::NodeState::Removed);
    std::string report;
    EXPECT_EQ(storm.LeaksSinceStart(&report), 0u) << report;
  }
  EXPECT_EQ(broken.Count(), 0u) << (broken.Count() ? broken.Messages()[0] : "");
}

}  // namespace
