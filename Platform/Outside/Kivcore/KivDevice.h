// The board as the library reaches it: found through its device interface, opened with
// CreateFile, driven with the driver's I/O controls and read and written through the buffer
// mapping the driver hands out.
#pragma once

#include <atomic>
#include <cstdint>

#include "LumoIoctl.h"
#include "User/WinBase.h"

namespace Kiv {

class Device {
 public:
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The first board of the interface class; announces the library to the driver so that
  // captured buffers carry their field ids.
  bool Open();
  void Close();
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD Flags() const { return flags_; }
  bool HasAudio() const { return (flags_ & LUMO_BOARD_AUDIO_TEST_MASK) != 0; }

  // Video buffers of `videoBytes` (the driver's limit at most); audio chunks of `audioChunk`
  // bytes, or none with LUMO_AUDIO_CHUNK_NONE.
  bool Map(DWORD videoBytes, DWORD audioChunk);
  void Unmap();
  const LumoBufferMap& BufferMap() const { return map_; }

  // A parameter block; false when the driver failed the request or refused a requested group.
  bool SendBlock(DWORD code, LumoModeParams* params);
  bool SendBare(DWORD code);
  // Retried while the driver answers busy: a start, and the end of a stream (which waits for
  // the stop to finish on the board's next interrupt); without a block the bare form.
  bool StartStream();
  bool SendBlockWhileBusy(DWORD code, LumoModeParams* params);
  DWORD FramesLost() const;

  DWORD FrameCounter() const;
  DWORD BufferPeriod() const;
  LumoBufferHeader* Video(DWORD i) const { return Headers(map_.VideoHeaders) + i; }
  LumoBufferHeader* Audio(DWORD i) const { return Headers(map_.AudioHeaders) + i; }
  static BYTE* Data(const LumoBufferHeader* h) { return reinterpret_cast<BYTE*>(static_cast<uintptr_t>(h->UserAddress)); }
  // The driver writes length and stamp before the state, and reads them after it.
  static DWORD StateOf(LumoBufferHeader* h) { return std::atomic_ref<DWORD>(h->State).load(std::memory_order_acquire); }
  static void SetState(LumoBufferHeader* h, DWORD state) {
    std::atomic_ref<DWORD>(h->State).store(state, std::memory_order_release);
  }

 private:
  static LumoBufferHeader* Headers(DWORD address) {
    return reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(address));
  }
  bool Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) const;

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD flags_ = 0;
  bool mapped_ = false;
  LumoBufferMap map_{};
};

}  // namespace Kiv
