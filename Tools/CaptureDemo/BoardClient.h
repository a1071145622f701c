// The user-mode side of one board, as the system's own clients reach it through the board
// access library: found and opened, driven with the driver's I/O controls, its buffers read
// through the mapping the driver hands out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "BoardAccess.h"
#include "LumoIoctl.h"

namespace CaptureDemo {

// Polling of the driver's header arrays.
inline constexpr int kNoBuffer = -1;

class BoardClient {
 public:
  BoardClient() = default;
  ~BoardClient();
  BoardClient(const BoardClient&) = delete;
  BoardClient& operator=(const BoardClient&) = delete;

  // Opens the first board found, asks its flags and announces the client with the driver
  // information request.
  bool Open(std::string* error);
  DWORD Flags() const { return flags_; }
  bool BoardHasAudio() const { return (flags_ & LUMO_BOARD_AUDIO_TEST_MASK) != 0; }

  // Video buffers big enough for the largest frame the board codes; audio chunks of the
  // driver's default size, or none.
  bool MapBuffers(bool audio, std::string* error);
  const LumoBufferMap& Map() const { return map_; }

  // Sends the block with the capture groups requested (audio ones only with `audio`);
  // fails when the driver did not apply a requested group.
  bool InitCapture(LumoParamsBlock* params, bool audio, std::string* error);
  // Retried while the driver answers busy.
  bool StartStream(std::string* error);
  // Stop, then leave the mode; the block tells the driver what to keep. The stop finishes on
  // the board's next interrupt.
  bool EndStream(LumoParamsBlock* params, std::string* error);
  // Frames the driver counted as lost since the set-up.
  bool FramesLost(DWORD* lost, std::string* error);

  // The driver's count of frames (or fields) the board signalled; it stands still when the
  // board's interrupts stop.
  DWORD FrameCounter() const {
    auto* status = reinterpret_cast<LumoStreamStatus*>(static_cast<uintptr_t>(map_.StreamStatus));
    return status ? std::atomic_ref<DWORD>(status->FrameCounter).load(std::memory_order_acquire) : 0;
  }
  // The filled header with the smallest stamp, or kNoBuffer.
  int OldestVideo() const { return FindOldestReadyBuffer(&map_); }
  int OldestAudio() const;
  LumoBufferHeader& Video(int i) const { return VideoHeaders()[i]; }
  LumoBufferHeader& Audio(int i) const { return AudioHeaders()[i]; }
  static const BYTE* Data(const LumoBufferHeader& h) {
    return reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(h.UserAddress));
  }
  // The driver writes length and stamp first and the state last, so a state read with acquire
  // makes the other words valid.
  static DWORD StateOf(LumoBufferHeader& h) { return std::atomic_ref<DWORD>(h.State).load(std::memory_order_acquire); }
  // Hands a buffer back to the driver; the data must have been copied before.
  static void GiveBack(LumoBufferHeader& h) {
    std::atomic_ref<DWORD>(h.State).store(LUMO_BUFFER_FREE, std::memory_order_release);
  }

 private:
  LumoBufferHeader* VideoHeaders() const {
    return reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(map_.VideoHeaders));
  }
  LumoBufferHeader* AudioHeaders() const {
    return reinterpret_cast<LumoBufferHeader*>(static_cast<uintptr_t>(map_.AudioHeaders));
  }

  HANDLE device_ = INVALID_HANDLE_VALUE;
  DWORD flags_ = 0;
  LumoDriverInfo info_{};
  bool mapped_ = false;
  LumoBufferMap map_{};
};

}  // namespace CaptureDemo
