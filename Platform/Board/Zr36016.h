// The ZR36016 strip controller of first-variant boards on guest device 2: register 0 is the
// go strobe, register 1 the mode, register 2 the index and register 3 the data of the ten
// indirect registers (0 scaling mode, 1 fixed 4, 2-3 horizontal start, 4-5 width, 6-7
// vertical start, 8-9 height; low byte first). Everything is storage with a log; the codec
// codes a live field only through a window programmed for capture (mode bit 7, compression).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Board/GuestBus.h"
#include "Board/VideoWindow.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class LumoBoard;

class Zr36016 : public GuestDevice {
 public:
  static constexpr int kDevice = 2;
  static constexpr uint8_t kGoReg = 0;
  static constexpr uint8_t kModeReg = 1;
  static constexpr uint8_t kIndexReg = 2;
  static constexpr uint8_t kDataReg = 3;
  static constexpr int kIndirectCount = 10;

  Zr36016() = default;
  ~Zr36016();
  Zr36016(const Zr36016&) = delete;
  Zr36016& operator=(const Zr36016&) = delete;

  void AttachTo(LumoBoard& board);

  bool GuestRead(uint8_t reg, uint8_t& value) override;
  bool GuestWrite(uint8_t reg, uint8_t value) override;

  // --- test side ---
  uint8_t Mode() const;
  uint8_t Index() const;
  uint8_t Indirect(int index) const;
  // A 16-bit window value from a register pair, low byte first.
  uint16_t Pair(int lowIndex) const;
  uint32_t Goes() const;
  // The window as programmed for compression (empty while the mode is another).
  VideoWindow CaptureWindow() const;
  void SetPresent(bool present) { present_ = present; }
  // Direct writes by register (Where), and indirect writes by indirect index.
  const WriteLog& Writes() const { return writes_; }
  const WriteLog& IndirectWrites() const { return indirectWrites_; }

 private:
  mutable std::mutex lock_;
  uint8_t mode_ = 0;
  uint8_t index_ = 0;
  std::array<uint8_t, kIndirectCount> indirect_{};
  uint32_t goes_ = 0;
  std::atomic<bool> present_{true};
  LumoBoard* board_ = nullptr;
  WriteLog writes_;
  WriteLog indirectWrites_;
};

}  // namespace SimBoard
