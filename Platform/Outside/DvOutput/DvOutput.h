// The simulated DV output device of the emulated machine: what the DV library sends it (frames
// with their times and still marks, audio blocks) is kept for tests to read back. One device
// per machine; it can be made absent.
#pragma once

#include <mutex>
#include <vector>

#include "Win/WinTypes.h"

#define DVOUT_API __attribute__((visibility("default")))

namespace SimDv {

struct SentFrame {
  std::vector<BYTE> Data;
  LONGLONG Time;  // 100 ns, the position the device shows it at
  bool Still;
};

struct SentAudio {
  std::vector<BYTE> Data;
};

class DVOUT_API DvOutput {
 public:
  static DvOutput& Instance();

  // Test side.
  void SetPresent(bool present);
  void Clear();
  std::vector<SentFrame> Frames() const;
  std::vector<SentAudio> Audio() const;
  bool IsOpen() const;

  // Library side. Open fails while the device is absent or already open.
  bool Open();
  void Close();
  bool SendFrame(const BYTE* data, size_t length, LONGLONG time, bool still);
  bool SendAudio(const BYTE* data, size_t length);

 private:
  mutable std::mutex lock_;
  bool present_ = true;
  bool open_ = false;
  std::vector<SentFrame> frames_;
  std::vector<SentAudio> audio_;
};

}  // namespace SimDv
