#include "BoardClient.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "User/DeviceIo.h"
#include "User/FileApi.h"
#include "User/Module.h"
#include "User/SetupApi.h"

namespace CaptureDemo {

namespace {

constexpr int kStartAttempts = 30;  // about three seconds of a busy driver
constexpr DWORD kBusyRetryMs = 100;
constexpr DWORD kParamAnswerSize = 48;  // the result block and 4 bytes of slack
constexpr DWORD kMaxDetailSize = 1024;
// The largest frame the board codes (768 x 576), with a quarter more room, and the
// driver-information version that asks for it.
constexpr DWORD kFullWidth = 768;
constexpr DWORD kFullHeight = 576;
constexpr DWORD kSizedRequest = 8;
// Board types whose codec may code as little as 3:1.
constexpr DWORD kHighRateTypes[] = {1, 2, 5, 6};

using GetClassDevsFn = HDEVINFO(WINAPI*)(const GUID*, PCSTR, HWND, DWORD);
using EnumInterfacesFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
using GetDetailFn = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD,
                                  PDWORD, PSP_DEVINFO_DATA);
using DestroyListFn = BOOL(WINAPI*)(HDEVINFO);

// An entry of a module as the function type it has.
template <typename Fn>
Fn Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string Failed(const char* what) { return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")"; }

// The first board's device path, through SETUPAPI.DLL loaded by name.
bool FirstBoardPath(std::string* path, std::string* error) {
  HMODULE setupApi = LoadLibraryA("SETUPAPI.DLL");
  if (!setupApi) {
    *error = Failed("loading SETUPAPI.DLL");
    return false;
  }
  auto getClassDevs = Entry<GetClassDevsFn>(setupApi, "SetupDiGetClassDevsA");
  auto enumInterfaces = Entry<EnumInterfacesFn>(setupApi, "SetupDiEnumDeviceInterfaces");
  auto getDetail = Entry<GetDetailFn>(setupApi, "SetupDiGetDeviceInterfaceDetailA");
  auto destroyList = Entry<DestroyListFn>(setupApi, "SetupDiDestroyDeviceInfoList");
  if (!getClassDevs || !enumInterfaces || !getDetail || !destroyList) {
    *error = "SETUPAPI.DLL lacks the device interface functions";
    FreeLibrary(setupApi);
    return false;
  }
  HDEVINFO set = getClassDevs(&INTERFACE_GUID_LUMOMJPG, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    *error = Failed("listing the board interfaces");
    FreeLibrary(setupApi);
    return false;
  }
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  bool found = false;
  if (enumInterfaces(set, nullptr, &INTERFACE_GUID_LUMOMJPG, 0, &data)) {
    DWORD size = 0;
    getDetail(set, &data, nullptr, 0, &size, nullptr);
    if (size > 0 && size <= kMaxDetailSize) {
      std::vector<char> storage(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (getDetail(set, &data, detail, static_cast<DWORD>(storage.size()), nullptr, nullptr)) {
        *path = detail->DevicePath;
        found = true;
      }
    }
  }
  if (!found) *error = "no board found: the driver registered no board interface";
  destroyList(set);
  FreeLibrary(setupApi);
  return found;
}

bool GroupApplied(DWORD requested, DWORD applied) { return requested == 0 || applied == requested; }

}  // namespace

BoardClient::~BoardClient() {
  if (device_ == INVALID_HANDLE_VALUE) return;
  if (mapped_) {
    DWORD bytes = 0;
    DeviceIoControl(device_, IOCTL_LUMO_UNMAP_BUFFERS, nullptr, 0, nullptr, 0, &bytes, nullptr);
  }
  // The last close resets the board.
  CloseHandle(device_);
}

bool BoardClient::Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, const char* what,
                          std::string* error) {
  DWORD bytes = 0;
  if (DeviceIoControl(device_, code, in, inSize, out, outSize, &bytes, nullptr)) return true;
  *error = Failed(what);
  return false;
}

bool BoardClient::Open(std::string* error) {
  std::string path;
  if (!FirstBoardPath(&path, error)) return false;
  device_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (device_ == INVALID_HANDLE_VALUE) {
    *error = Failed(("opening " + path).c_str());
    return false;
  }
  if (!Control(IOCTL_LUMO_GET_BOARD_FLAGS, nullptr, 0, &flags_, sizeof flags_, "asking the board flags", error))
    return false;
  LumoDriverInfo info{};
  info.Size = LUMO_DRIVER_INFO_SIZE;
  return Control(IOCTL_LUMO_GET_DRIVER_INFO, &info, sizeof info, &info, sizeof info, "asking the driver information",
                 error);
}

bool BoardClient::MapBuffers(bool audio, std::string* error) {
  // The largest coded frame: two bytes a pixel in 4:2:2, compressed at least 3:1 on boards of
  // the high-rate types and 3.515625:1 on the others.
  const DWORD type = flags_ & LUMO_BOARD_TYPE_MASK;
  const bool highRate = std::find(std::begin(kHighRateTypes), std::end(kHighRateTypes), type) != std::end(kHighRateTypes);
  const double raw = 2.0 * kFullWidth * kFullHeight;
  const DWORD largest = static_cast<DWORD>(raw / (highRate ? 3.0 : 3.515625));
  LumoBufferRequest request{kSizedRequest, largest + largest / 4, 0, audio ? 0 : LUMO_AUDIO_CHUNK_NONE};
  if (!Control(IOCTL_LUMO_MAP_BUFFERS, &request, sizeof request, &map_, sizeof map_, "mapping the buffers", error))
    return false;
  mapped_ = true;
  if (audio && map_.AudioChunkCount == 0) {
    *error = "the driver mapped no audio chunks";
    return false;
  }
  return true;
}

bool BoardClient::SendParams(DWORD code, ClientParams* params, const char* what, std::string* error) {
  BYTE answer[kParamAnswerSize]{};
  std::memcpy(answer, params, sizeof answer);
  std::vector<BYTE> block(reinterpret_cast<BYTE*>(params), reinterpret_cast<BYTE*>(params) + sizeof *params);
  DWORD bytes = 0;
  // Buffered: the answer comes back over the front of the block.
  if (!DeviceIoControl(device_, code, block.data(), kClientParamsSize, block.data(), kParamAnswerSize, &bytes,
                       nullptr)) {
    *error = Failed(what);
    return false;
  }
  LumoParamResult result{};
  std::memcpy(&result, block.data(), sizeof result);
  const LumoModeParams& p = params->Block;
  const bool applied = GroupApplied(p.OverlayMask, result.OverlayMask) &&
                       GroupApplied(p.VideoInMask, result.VideoInMask) &&
                       GroupApplied(p.VideoOutMask, result.VideoOutMask) &&
                       GroupApplied(p.CompressionMask, result.CompressionMask) &&
                       GroupApplied(p.AudioInMask, result.AudioInMask) &&
                       GroupApplied(p.AudioOutMask, result.AudioOutMask) &&
                       GroupApplied(p.AudioFormatMask, result.AudioFormatMask);
  if (!applied) {
    *error = std::string(what) + ": the driver did not apply every group (video in " +
             std::to_string(result.VideoInMask) + ", compression " + std::to_string(result.CompressionMask) +
             ", audio in " + std::to_string(result.AudioInMask) + ", audio format " +
             std::to_string(result.AudioFormatMask) + ")";
    return false;
  }
  return true;
}

bool BoardClient::InitCapture(ClientParams* params, bool audio, std::string* error) {
  LumoModeParams& p = params->Block;
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.VideoOutMask = 0;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  p.AudioInMask = audio ? LUMO_MASK_AUDIO_IN : 0;
  p.AudioOutMask = 0;
  p.AudioFormatMask = audio ? LUMO_MASK_AUDIO_FORMAT : 0;
  return SendParams(IOCTL_LUMO_CAPTURE_INIT, params, "setting up the capture", error);
}

bool BoardClient::StartStream(std::string* error) {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    DWORD bytes = 0;
    if (DeviceIoControl(device_, IOCTL_LUMO_STREAM_START, nullptr, 0, nullptr, 0, &bytes, nullptr)) return true;
    if (GetLastError() != ERROR_BUSY) break;
    Sleep(kBusyRetryMs);
  }
  *error = Failed("starting the stream");
  return false;
}

bool BoardClient::EndStream(ClientParams* params, std::string* error) {
  if (!Control(IOCTL_LUMO_STREAM_STOP, nullptr, 0, nullptr, 0, "stopping the stream", error)) return false;
  LumoModeParams& p = params->Block;
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.VideoOutMask = p.CompressionMask = p.AudioInMask = p.AudioOutMask = p.AudioFormatMask = 0;
  std::vector<BYTE> block(reinterpret_cast<BYTE*>(params), reinterpret_cast<BYTE*>(params) + sizeof *params);
  return Control(IOCTL_LUMO_STREAM_FINI, block.data(), kClientParamsSize, block.data(), kParamAnswerSize,
                 "ending the stream", error);
}

bool BoardClient::FramesLost(DWORD* lost, std::string* error) {
  LumoPositionInfo position{};
  if (!Control(IOCTL_LUMO_GET_POSITION, nullptr, 0, &position, sizeof position, "asking the position", error))
    return false;
  *lost = position.FramesLost;
  return true;
}

int BoardClient::Oldest(LumoBufferHeader* headers, DWORD count) {
  int oldest = kNoBuffer;
  DWORD stamp = 0;
  for (DWORD i = 0; headers && i < count; ++i) {
    if (StateOf(headers[i]) == LUMO_BUFFER_FREE) continue;
    const DWORD s = headers[i].Stamp;
    if (s == 0xFFFFFFFFu) continue;
    if (oldest == kNoBuffer || s < stamp) {
      oldest = static_cast<int>(i);
      stamp = s;
    }
  }
  return oldest;
}

bool IsCompleteJpegField(const BYTE* field, DWORD* length) {
  static constexpr BYTE kStart[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static constexpr BYTE kFrame[] = {0xFF, 0xC0, 0x00, 0x11};
  static constexpr BYTE kScan[] = {0x02, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03};
  constexpr DWORD kFrameAt = 160, kScanAt = 176;
  if (*length < kScanAt + sizeof kScan) return false;
  if (std::memcmp(field, kStart, sizeof kStart) || std::memcmp(field + kFrameAt, kFrame, sizeof kFrame) ||
      std::memcmp(field + kScanAt, kScan, sizeof kScan))
    return false;
  // The end marker in the last four bytes, allowing for the coder's FF padding.
  auto endsHere = [field](DWORD n) {
    const BYTE* t = field + n - 4;
    return (t[0] == 0xD9 && t[1] == 0xFF && t[2] == 0xFF && t[3] == 0xFF) ||
           (t[0] == 0xFF && t[1] == 0xD9 && t[2] == 0xFF && t[3] == 0xFF) || (t[1] == 0xFF && t[2] == 0xD9 && t[3] == 0xFF) ||
           (t[2] == 0xFF && t[3] == 0xD9);
  };
  if (endsHere(*length)) return true;
  *length -= 4;
  if (endsHere(*length)) return true;
  *length -= 4;
  return false;
}

}  // namespace CaptureDemo
