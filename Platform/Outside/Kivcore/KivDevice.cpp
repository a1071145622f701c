/*
 * Finds the first present board of the interface class, opens it and carries the traffic with the
 * driver as synchronous I/O controls through Control. Open must succeed before anything else is
 * sent; Map then fills map_, which leads to the buffer headers and to the status block that
 * FrameCounter and BufferPeriod read. Mode blocks go through SendBlock, which also checks which
 * groups the driver applied, and StartStream follows once a mode is set up. Close undoes this in
 * reverse, releasing the mapping while the handle still works.
 */
#include "KivDevice.h"

#include <cstring>
#include <vector>

#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/SetupApi.h"

namespace Kiv {

namespace {

constexpr int kBusyAttempts = 30;  // about three seconds of a busy driver
constexpr DWORD kBusyRetryMs = 100;
constexpr DWORD kMaxDetailSize = 1024;
constexpr DWORD kSizedRequest = 8;  // buffer request version that honours the asked video size

// Returns an empty string when no board is present or a step fails. The detail call is made twice:
// first without a buffer, just to learn the size, then with one.
std::string FirstBoardPath() {
  HDEVINFO set = SetupDiGetClassDevsA(&INTERFACE_GUID_LUMOMJPG, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string path;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &INTERFACE_GUID_LUMOMJPG, 0, &data)) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    if (size > 0 && size <= kMaxDetailSize) {
      std::vector<char> storage(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
      // SetupAPI wants the size of the fixed structure here, not that of the whole buffer, and
      // fails the call otherwise.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, static_cast<DWORD>(storage.size()), nullptr, nullptr))
        path = detail->DevicePath;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

// A group that was not requested passes whatever the driver reports; a requested one must come
// back with exactly the same mask.
bool GroupApplied(DWORD requested, DWORD applied) { return requested == 0 || applied == requested; }

}  // namespace

Device::~Device() { Close(); }

bool Device::Open() {
  if (IsOpen()) return true;
  const std::string path = FirstBoardPath();
  if (path.empty()) return false;
  // Share mode 0 makes the open exclusive: a second CreateFile on the board fails while this
  // handle exists.
  handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  LumoDriverInfo info{};
  info.Size = LUMO_DRIVER_INFO_SIZE;
  if (Control(IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, &flags_, sizeof flags_) &&
      Control(IOCTL_LUMO_GET_DRIVER_INFO, &info, sizeof info, &info, sizeof info))
    return true;
  Close();
  return false;
}

void Device::Close() {
  if (!IsOpen()) return;
  Unmap();
  // The last close resets the board.
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool Device::Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) const {
  DWORD bytes = 0;
  return DeviceIoControl(handle_, code, in, inSize, out, outSize, &bytes, nullptr) != FALSE;
}

bool Device::Map(DWORD videoBytes, DWORD audioChunk) {
  Unmap();
  LumoBufferRequest request{kSizedRequest, videoBytes, 0, audioChunk};
  if (!Control(IOCTL_LUMO_MAP_BUFFERS, &request, sizeof request, &map_, sizeof map_)) return false;
  // Set before the count is checked, so a mapping without video buffers still gets released by the
  // next Unmap.
  mapped_ = true;
  return map_.VideoBufferCount > 0;
}

void Device::Unmap() {
  if (!mapped_) return;
  Control(IOCTL_LUMO_UNMAP_BUFFERS, nullptr, 0, nullptr, 0);
  mapped_ = false;
  // Zeroed counts are how StartPlay and DoOne see that they must map again.
  map_ = {};
}

// The reply overwrites the request, so a copy is sent: the caller's block stays intact and its
// masks can be compared with the applied ones.
bool Device::SendBlock(DWORD code, LumoModeParams* params) {
  LumoModeParams block = *params;
  if (!Control(code, &block, sizeof block, &block, sizeof block)) return false;
  LumoParamResult result{};
  std::memcpy(&result, &block, sizeof result);
  const LumoModeParams& p = *params;
  // The overlay group goes with every mode request; the library shows no overlay through it.
  return GroupApplied(p.VideoInMask, result.VideoInMask) &&
         GroupApplied(p.VideoOutMask, result.VideoOutMask) && GroupApplied(p.CompressionMask, result.CompressionMask) &&
         GroupApplied(p.AudioInMask, result.AudioInMask) && GroupApplied(p.AudioOutMask, result.AudioOutMask) &&
         GroupApplied(p.AudioFormatMask, result.AudioFormatMask);
}

bool Device::SendBare(DWORD code) { return Control(code, nullptr, 0, nullptr, 0); }

bool Device::StartStream() { return SendBlockWhileBusy(IOCTL_LUMO_STREAM_START, nullptr); }

bool Device::SendBlockWhileBusy(DWORD code, LumoModeParams* params) {
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    if (params ? SendBlock(code, params) : SendBare(code)) return true;
    // Only a busy driver is worth waiting for; any other error ends the loop at once.
    if (GetLastError() != ERROR_BUSY) return false;
    Sleep(kBusyRetryMs);
  }
  return false;
}

DWORD Device::FramesLost() const {
  LumoPositionInfo position{};
  return Control(IOCTL_LUMO_GET_POSITION, nullptr, 0, &position, sizeof position) ? position.FramesLost : 0;
}

DWORD Device::FrameCounter() const {
  auto* status = reinterpret_cast<LumoStreamStatus*>(static_cast<uintptr_t>(map_.StreamStatus));
  // Without a mapping the status address is 0 and the counter reads as idle.
  return status ? std::atomic_ref<DWORD>(status->FrameCounter).load(std::memory_order_acquire)
                : LUMO_FRAME_COUNTER_IDLE;
}

DWORD Device::BufferPeriod() const {
  auto* status = reinterpret_cast<LumoStreamStatus*>(static_cast<uintptr_t>(map_.StreamStatus));
  return status ? std::atomic_ref<DWORD>(status->BufferPeriod).load(std::memory_order_acquire) : 0;
}

}  // namespace Kiv
