// The ZR36050 JPEG codec of first-variant boards. Guest device 1 register 0 holds the page
// (index bits 2-9) and guest device 0 registers 0-3 reach the four bytes of that page (index
// bits 0-1) in the codec's 1024-byte memory: control registers low, marker segments from 0x40.
// Writing 1 to register 0x00 starts the codec: the ready bit (bit 2) of the status register
// 0x2F drops for a few status reads and comes back. The codec lines sit on the bridge's GPIO:
// line 1 reset (low), line 2 clock, line 3 sleep (high); a line counts only while the bridge
// drives it as an output. Besides what every codec needs, it codes only with its clock running.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Board/CodecCore.h"
#include "Board/GuestBus.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class LumoBoard;

class Zr36050 : public CodecCore {
 public:
  static constexpr int kDataDevice = 0;
  static constexpr int kPageDevice = 1;
  static constexpr uint16_t kStatus = 0x2F;
  static constexpr uint8_t kReadyBit = 0x04;
  static constexpr int kResetLine = 1;
  static constexpr int kClockLine = 2;
  static constexpr int kSleepLine = 3;
  static constexpr uint32_t kDefaultBusyReads = 2;

  // Which bounded wait of the driver never ends: the ready bit never drops after a start, or
  // it never comes back.
  enum class Stuck { None, Ready, Busy };

  Zr36050();
  ~Zr36050();

  // Guest devices 0 and 1, and the codec lines of the board's GPIO. The codec leaves the
  // guest bus when it goes; the board must outlive it.
  void AttachTo(LumoBoard& board);
  GuestDevice& DataPort() { return data_; }
  GuestDevice& PagePort() { return page_; }
  void SetGpio(uint8_t outputLatch, uint8_t inputs);

  // --- test side ---
  uint8_t Page() const;
  // Extra bits every status read shows (the ready bit is the model's own).
  void SetStatusBits(uint8_t bits);
  void SetStuck(Stuck stuck);
  void SetBusyReads(uint32_t reads);
  // An absent codec answers no guest cycle.
  void SetPresent(bool present) { present_ = present; }
  uint32_t Starts() const;
  bool ClockOn() const;
  // Every data write by codec index (Where), and every page write.
  const WriteLog& Writes() const { return writes_; }
  const WriteLog& PageWrites() const { return pageWrites_; }

 private:
  class Port : public GuestDevice {
   public:
    Port(Zr36050& chip, bool page) : chip_(chip), page_(page) {}
    bool GuestRead(uint8_t reg, uint8_t& value) override;
    bool GuestWrite(uint8_t reg, uint8_t value) override;

   private:
    Zr36050& chip_;
    const bool page_;
  };

  bool ReadData(uint8_t reg, uint8_t& value);
  bool WriteData(uint8_t reg, uint8_t value);
  bool ReadPage(uint8_t& value);
  bool WritePage(uint8_t value);
  void ResetLocked();
  const char* MissingStepLocked() const override;

  uint8_t page_reg_ = 0;
  uint8_t statusBits_ = 0;
  Stuck stuck_ = Stuck::None;
  uint32_t busyReads_ = kDefaultBusyReads;
  uint32_t busyLeft_ = 0;
  bool busy_ = false;
  uint32_t starts_ = 0;
  bool clock_ = false;
  std::atomic<bool> present_{true};
  LumoBoard* board_ = nullptr;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Port data_{*this, false};
  Port page_{*this, true};
  WriteLog writes_;
  WriteLog pageWrites_;
};

}  // namespace SimBoard
