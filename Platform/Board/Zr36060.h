// The ZR36060 JPEG codec of second-variant boards. Guest device 0: register 1 takes index bits
// 8-9, register 2 index bits 0-7, register 3 reads or writes the codec memory at that index
// (control registers, video registers 0x30-0x51, marker segments, the frame header at 0x60).
// Guest device 1 register 0 is the start strobe. Register 0x08 shows the idle bit (bit 1) with
// status bits a test sets; writing 0x81 to register 0x00 loads the tables, and register 0x01
// bit 7 stays set for a few reads while it does. The lines on the bridge's GPIO: 0 reset (low),
// 3 sleep (low), 6 frame; a line counts only while the bridge drives it as an output.
// Registers 0x42-0x49 hold the active area (vertical start and end, horizontal start and end,
// high byte first): the window the code DMA engine feeds it through. Besides what every codec
// needs, it codes only once a table load has finished since the last reset.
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
#include "Board/VideoWindow.h"
#include "Board/WriteLog.h"

namespace SimBoard {

class LumoBoard;

class Zr36060 : public CodecCore {
 public:
  static constexpr int kIndexDevice = 0;
  static constexpr int kStartDevice = 1;
  static constexpr uint8_t kIndexHighReg = 1;
  static constexpr uint8_t kIndexLowReg = 2;
  static constexpr uint8_t kDataReg = 3;
  static constexpr uint16_t kLoad = 0x00;
  static constexpr uint8_t kLoadBit = 0x80;
  static constexpr uint16_t kLoadStatus = 0x01;
  static constexpr uint8_t kLoadBusyBit = 0x80;
  static constexpr uint16_t kStatus = 0x08;
  static constexpr uint8_t kIdleBit = 0x02;
  static constexpr uint16_t kDeviceId = 0x22;
  static constexpr uint16_t kRevision = 0x23;
  static constexpr uint8_t kDeviceIdValue = 0x33;
  static constexpr uint8_t kRevisionValue = 0x01;
  static constexpr int kResetLine = 0;
  static constexpr int kSleepLine = 3;
  static constexpr int kFrameLine = 6;
  static constexpr uint32_t kDefaultLoadReads = 3;

  Zr36060();
  ~Zr36060();

  // Guest devices 0 and 1, and the codec lines of the board's GPIO. The codec leaves the
  // guest bus when it goes; the board must outlive it.
  void AttachTo(LumoBoard& board);
  GuestDevice& IndexPort() { return index_; }
  GuestDevice& StartPort() { return start_; }
  void SetGpio(uint8_t outputLatch, uint8_t inputs);

  // --- test side ---
  uint16_t Index() const;
  // Status bits 0, 2 and 3 of register 0x08 (bit 1 is the idle bit, the model's own).
  void SetStatusBits(uint8_t bits);
  // Stuck switches for the driver's bounded waits: never idle; a table load that never ends.
  void SetIdleStuck(bool stuck);
  void SetLoadStuck(bool stuck);
  void SetLoadReads(uint32_t reads);
  void SetPresent(bool present) { present_ = present; }
  uint32_t Starts() const;
  uint32_t TableLoads() const;
  bool FrameLineHigh() const;
  bool Idle() const;
  VideoWindow ActiveArea() const;
  // Every data write by codec index (Where), and every guest write (Where = device << 8 | reg).
  const WriteLog& Writes() const { return writes_; }
  const WriteLog& BusWrites() const { return busWrites_; }

 private:
  class Port : public GuestDevice {
   public:
    Port(Zr36060& chip, int device) : chip_(chip), device_(device) {}
    bool GuestRead(uint8_t reg, uint8_t& value) override;
    bool GuestWrite(uint8_t reg, uint8_t value) override;

   private:
    Zr36060& chip_;
    const int device_;
  };

  bool Read(int device, uint8_t reg, uint8_t& value);
  bool Write(int device, uint8_t reg, uint8_t value);
  uint8_t ReadMemoryLocked(uint16_t index);
  void WriteMemoryLocked(uint16_t index, uint8_t value);
  bool IdleLocked() const;
  void ResetLocked();
  const char* MissingStepLocked() const override;
  VideoWindow ActiveAreaLocked() const;

  std::array<uint8_t, 4> guest0_{};  // register 0 is plain storage
  uint16_t index_reg_ = 0;
  uint8_t statusBits_ = 0;
  bool idleStuck_ = false;
  bool loadStuck_ = false;
  uint32_t loadReads_ = kDefaultLoadReads;
  uint32_t loadLeft_ = 0;
  bool tablesLoaded_ = false;  // since the last reset
  uint32_t starts_ = 0;
  uint32_t loads_ = 0;
  bool frame_ = false;
  std::atomic<bool> present_{true};
  LumoBoard* board_ = nullptr;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  Port index_{*this, kIndexDevice};
  Port start_{*this, kStartDevice};
  WriteLog writes_;
  WriteLog busWrites_;
};

}  // namespace SimBoard
