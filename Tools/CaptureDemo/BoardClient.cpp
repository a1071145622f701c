#include "BoardClient.h"

#include "User/DeviceIo.h"
#include "User/WinBase.h"

namespace CaptureDemo {

namespace {

// Says what failed with the error the last call left; the library's wrappers make no call
// after the one that failed.
bool Failed(const char* what, std::string* error) {
  *error = std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
  return false;
}

}  // namespace

BoardClient::~BoardClient() {
  if (device_ == INVALID_HANDLE_VALUE) return;
  if (mapped_) UnmapBuffers(device_, &info_, nullptr);
  // The last close resets the board.
  CloseBoard(&device_);
}

bool BoardClient::Open(std::string* error) {
  // A fresh look each time: the library keeps the boards it found for the whole process.
  ForgetBoards();
  int count = 0;
  if (FAILED(CountBoards(&count))) {
    *error = "no board found: the driver registered no board interface and answers to no board name";
    return false;
  }
  if (FAILED(OpenBoard(0, &device_))) return Failed((std::string("opening ") + BoardPath(0)).c_str(), error);
  if (FAILED(GetBoardFlags(device_, &flags_))) return Failed("asking the board flags", error);
  if (FAILED(GetDriverInfo(device_, &info_))) return Failed("asking the driver information", error);
  return true;
}

bool BoardClient::MapBuffers(bool audio, std::string* error) {
  // Video buffers for the largest frame this board codes, with a quarter to spare; the audio
  // chunks only when the capture records audio (the library's mapping follows the board).
  UINT largest = 0;
  CompressedSizeBounds(LumoFullWidth(LUMO_STD_PAL), LumoFullHeight(LUMO_STD_PAL), flags_, nullptr, &largest);
  LumoBufferRequest request{LUMO_BUFFER_REQUEST_FIRST_WORD, largest + largest / 4, 0,
                            audio ? 0 : LUMO_AUDIO_CHUNK_NONE};
  DWORD bytes = 0;
  if (!DeviceIoControl(device_, IOCTL_LUMO_MAP_BUFFERS, &request, sizeof request, &map_, sizeof map_, &bytes, nullptr))
    return Failed("mapping the buffers", error);
  mapped_ = true;
  if (audio && map_.AudioChunkCount == 0) {
    *error = "the driver mapped no audio chunks";
    return false;
  }
  return true;
}

bool BoardClient::InitCapture(LumoParamsBlock* params, bool audio, std::string* error) {
  if (SUCCEEDED(::InitCapture(device_, params, flags_, audio ? TRUE : FALSE))) return true;
  *error = "setting up the capture failed: the driver refused the block or did not apply every group";
  return false;
}

bool BoardClient::StartStream(std::string* error) {
  return SUCCEEDED(::StartStream(device_)) || Failed("starting the stream", error);
}

bool BoardClient::EndStream(LumoParamsBlock* params, std::string* error) {
  if (FAILED(StopStream(device_))) return Failed("stopping the stream", error);
  return SUCCEEDED(FiniStream(device_, params)) || Failed("ending the stream", error);
}

bool BoardClient::FramesLost(DWORD* lost, std::string* error) {
  LumoPositionInfo position{};
  DWORD bytes = 0;
  if (!DeviceIoControl(device_, IOCTL_LUMO_GET_POSITION, nullptr, 0, &position, sizeof position, &bytes, nullptr))
    return Failed("asking the position", error);
  *lost = position.FramesLost;
  return true;
}

int BoardClient::OldestAudio() const {
  // The audio headers are the same headers in a table of their own.
  LumoBufferMap audio{};
  audio.VideoHeaders = map_.AudioHeaders;
  audio.VideoBufferCount = map_.AudioChunkCount;
  return FindOldestReadyBuffer(&audio);
}

}  // namespace CaptureDemo
