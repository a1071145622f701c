// Feeds the driver's dispatch one request per input, through a handle of an ordinary user's
// process on a board the Plug and Play manager started.
// Input: byte 0 picks the I/O control (or, above the table, a code of the device type made from
// bytes 1-2), bytes 1-2 and 3-4 the input and output lengths, the rest the buffer. The verifier
// aborts on a broken rule; the sanitizers on memory and undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Board/BoardOnPci.h"
#include "Board/LumoBoard.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/MachineClock.h"
#include "Kernel/PnpManager.h"
#include "Kernel/Process.h"
#include "LumoIoctl.h"
#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/WinBase.h"
#include "WDMinit.h"

namespace {

constexpr uint32_t kBufferBytes = 1024;

const ULONG kCodes[] = {
    IOCTL_LUMO_MODIFY_BRIDGE_REG, IOCTL_LUMO_READ_GUEST,      IOCTL_LUMO_WRITE_GUEST,    IOCTL_LUMO_READ_I2C,
    IOCTL_LUMO_WRITE_I2C,         IOCTL_LUMO_MAP_BUFFERS,     IOCTL_LUMO_UNMAP_BUFFERS,  IOCTL_LUMO_GET_BOARD_FLAGS,
    IOCTL_LUMO_SET_PARAMS,        IOCTL_LUMO_CAPTURE_FRAME,   IOCTL_LUMO_CAPTURE_INIT,   IOCTL_LUMO_PLAY_INIT,
    IOCTL_LUMO_STREAM_START,      IOCTL_LUMO_STREAM_PAUSE,    IOCTL_LUMO_STREAM_STOP,    IOCTL_LUMO_STREAM_FINI,
    IOCTL_LUMO_GET_POSITION,      IOCTL_LUMO_RENDER_FRAME,    IOCTL_LUMO_COMPRESS_INIT,  IOCTL_LUMO_DECOMPRESS_INIT,
    IOCTL_LUMO_CODEC_FRAME,       IOCTL_LUMO_GET_DRIVER_INFO, IOCTL_LUMO_GET_PARAMS,     IOCTL_LUMO_SET_SCALER,
    IOCTL_LUMO_GET_NONDS,         IOCTL_LUMO_SET_NONDS,       IOCTL_LUMO_RESTART,        IOCTL_LUMO_MAP_OVERLAY,
    IOCTL_LUMO_UNMAP_MEMORY,      IOCTL_LUMO_GET_PCI_SETTINGS, IOCTL_LUMO_SET_PCI_SETTINGS,
};

// One board and one ordinary user's handle on it for the whole run.
struct Bench {
  Bench() {
    Machine::ResetForTest();
    board = std::make_unique<SimBoard::LumoBoard>(SimBoard::BoardPreset::TarnPlus);
    pci = std::make_unique<SimBoard::BoardOnPci>(*board);
    Machine::Pnp::RegisterDriver("LumoMJPG", "PCI\\VEN_11DE", DriverEntry);
    Machine::Pnp::PlugPciDevice(pci->Model());
    user = Machine::CreateProcessContext("fuzzer", false);
    Machine::ProcessScope in(user);
    handle = CreateFileA("\\\\.\\Tarn1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    // The last inputs' work items end before the process does.
    std::atexit([] { Machine::Io::DrainWorkItems(); });
  }
  std::unique_ptr<SimBoard::LumoBoard> board;
  std::unique_ptr<SimBoard::BoardOnPci> pci;
  DWORD user = 0;
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint64_t inputs = 0;
};

uint16_t Word(const uint8_t* data, size_t size, size_t at) {
  return at + 1 < size ? static_cast<uint16_t>(data[at] | data[at + 1] << 8) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bench bench;
  if (bench.handle == INVALID_HANDLE_VALUE || size == 0) return 0;
  Machine::ProcessScope in(bench.user);
  const size_t tableSize = sizeof kCodes / sizeof kCodes[0];
  const ULONG code = data[0] < tableSize ? kCodes[data[0]] : (0xFFFF2000u | (Word(data, size, 1) & 0x3FFCu));
  const ULONG inLength = Word(data, size, 1) % (kBufferBytes + 1);
  const ULONG outLength = Word(data, size, 3) % (kBufferBytes + 1);
  alignas(8) uint8_t buffer[kBufferBytes] = {};
  if (size > 5) std::memcpy(buffer, data + 5, size - 5 < kBufferBytes ? size - 5 : kBufferBytes);
  DWORD bytes = 0;
  DeviceIoControl(bench.handle, code, buffer, inLength, buffer, outLength, &bytes, nullptr);
  if (bytes > outLength) __builtin_trap();  // an answer longer than the caller's buffer
  // The settings the driver stores go to the registry on work-item threads: let them end.
  if (++bench.inputs % 64 == 0) Machine::Io::DrainWorkItems();
  return 0;
}
