// Register-level sequences as the board driver issues them (bridge register 0x044 for the
// I2C lines, the post office at 0x200 for the guest bus, GPIO line 6 for the IM ident line),
// so the board model is tested against the traffic it will really see.
#pragma once

#include <cstdint>
#include <vector>

#include "Board/PciDevice.h"
#include "Kernel/MachineClock.h"

namespace SimBoardTest {

class BusMaster {
 public:
  explicit BusMaster(SimBoard::PciDevice& device) : d_(device) {}

  // --- I2C, bit-banged on register 0x044 (bit 1 SDA, bit 0 SCL) ---
  static void Us(int n) { Machine::Stall(n * Machine::kMicrosecond); }
  void Lines(uint32_t v) { d_.Write32(0x44, v); }
  uint32_t ReadLines() { return d_.Read32(0x44) & 3; }

  bool WaitClockReady() {
    for (int i = 0; i < 10000; ++i)
      if (ReadLines() & 1) return true;
    return false;
  }
  void Start() {
    Us(7); Lines(3); Us(7); Lines(1); Us(7); Lines(0); Us(7);
  }
  void Stop() {
    Us(7); Lines(0); Us(7); Lines(1); Us(7); Lines(3); Us(7);
  }
  bool SendByte(uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t d = (byte >> bit) & 1 ? 2 : 0;
      Lines(d); Us(3); Lines(d | 1); Us(7); Lines(d); Us(3);
    }
    Lines(2); Us(3); Lines(3); Us(3);
    const bool ack = (ReadLines() & 2) == 0;
    Us(3); Lines(2); Us(7);
    return ack;
  }
  bool ReceiveByte(uint8_t& byte, bool more) {
    bool ok = true;
    byte = 0;
    for (int i = 0; i < 8; ++i) {
      Lines(2); Us(3); Lines(3); Us(3);
      ok = WaitClockReady() && ok;
      byte = static_cast<uint8_t>((byte << 1) | ((ReadLines() & 2) ? 1 : 0));
      Us(3); Lines(2); Us(3);
    }
    if (more) {
      Lines(0); Us(3); Lines(1); Us(7);
    } else {
      Lines(2); Us(3); Lines(3); Us(7);
    }
    ok = WaitClockReady() && ok;
    Lines(more ? 0 : 2); Us(7);
    return ok;
  }

  // The transaction forms; true = success as the driver counts it.
  bool WriteI2C(uint8_t addr, uint8_t reg, uint8_t value) {
    Start();
    const bool ok = SendByte(addr);
    if (ok) { SendByte(reg); SendByte(value); }
    Stop();
    return ok;
  }
  bool WriteI2C16(uint8_t addr, uint8_t reg, uint16_t value) {
    Start();
    const bool ok = SendByte(addr);
    if (ok) { SendByte(reg); SendByte(value >> 8); SendByte(value & 0xFF); }
    Stop();
    return ok;
  }
  bool ReadI2C(uint8_t addr, uint8_t reg, uint8_t& value) {
    Start();
    bool ok = SendByte(addr) && SendByte(reg);
    if (ok) {
      Start();
      SendByte(addr + 1);
      ok = ReceiveByte(value, false);
    }
    Stop();
    return ok;
  }
  bool ReadI2C16(uint8_t addr, uint8_t reg, uint16_t& value) {
    Start();
    bool ok = SendByte(addr) && SendByte(reg);
    uint8_t hi = 0, lo = 0;
    if (ok) {
      Start();
      ok = SendByte(addr + 1);
      ok = ok && ReceiveByte(hi, true);
      ok = ok && ReceiveByte(lo, false);
    }
    Stop();
    value = static_cast<uint16_t>(hi << 8 | lo);
    return ok;
  }
  bool WriteI2C_Primitive(uint8_t addr, uint8_t byte) {
    Start();
    bool ok = SendByte(addr);
    ok = ok && SendByte(byte);
    Stop();
    return ok;
  }
  bool WriteI2C_StreamStart(uint8_t addr, uint8_t reg, const std::vector<uint8_t>& bytes) {
    Start();
    bool ok = SendByte(addr);
    if (ok) {
      SendByte(reg);
      for (uint8_t b : bytes)
        if (!(ok = SendByte(b))) break;
    }
    Stop();
    return ok;
  }

  // --- IM bus: LSB first, 3 us half-periods, ident on GPIO line 6 ---
  void ModifyGPIO(uint8_t clear, uint8_t set) {
    const uint32_t v = d_.Read32(0x2C);
    d_.Write32(0x2C, (v & ~(static_cast<uint32_t>(clear) << 24)) | (static_cast<uint32_t>(set) << 24));
  }
  void SetIMIdent(bool on) { on ? ModifyGPIO(0, 0x40) : ModifyGPIO(0x40, 0); }
  void ImByte(uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
      const uint32_t d = (byte >> bit) & 1 ? 2 : 0;
      Lines(d); Us(3); Lines(d | 1); Us(3);
    }
  }
  void ImWrite(uint8_t addr, uint8_t reg, uint8_t value) {
    SetIMIdent(false);
    Start();
    ImByte(addr);
    SetIMIdent(true);
    ImByte(reg);
    ImByte(value);
    Lines(3); Us(3);
    SetIMIdent(false); Us(3);
    SetIMIdent(true);
  }

  // --- guest bus through the post office ---
  static constexpr uint32_t kPending = 0x02000000;
  static constexpr uint32_t kTimeout = 0x01000000;
  // 1 idle, 0 time-out (then cleared) or still pending after the bound.
  int CheckGuest() {
    uint32_t v = 0;
    for (int i = 0; i < 100; ++i) {
      v = d_.Read32(0x200);
      if (!(v & kPending)) break;
    }
    if (v & kTimeout) {
      d_.Write32(0x200, d_.Read32(0x200) | kTimeout);
      return 0;
    }
    return (v & kPending) ? 0 : 1;
  }
  // 0 done, 1 timed out.
  int WriteGuest(int dev, int reg, uint8_t value) {
    if (!CheckGuest()) return 1;
    d_.Write32(0x200, static_cast<uint32_t>(((8 | (dev & 7)) << 4 | (reg & 7)) << 16 | value));
    return CheckGuest() ? 0 : 1;
  }
  // true done; false time-out before or after the cycle.
  bool ReadGuestEx(int dev, int reg, uint8_t& value) {
    if (!CheckGuest()) return false;
    d_.Write32(0x200, static_cast<uint32_t>((dev & 7) << 20 | (reg & 7) << 16));
    if (!CheckGuest()) return false;
    value = static_cast<uint8_t>(d_.Read32(0x200));
    return true;
  }
  // String write on the byte lanes; false when the bus timed out or the run stopped early.
  bool WriteStringGuest(int dev, int reg, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    if (!CheckGuest()) return false;
    d_.Write8(0x202, static_cast<uint8_t>(0x80 | (dev & 7) << 4 | (reg & 7)));
    for (size_t i = 0; i < bytes.size(); ++i) {
      d_.Write8(0x200, bytes[i]);
      if (!WaitNotPending()) return false;
    }
    return CheckGuest() == 1;
  }
  bool ReadStringGuest(int dev, int reg, std::vector<uint8_t>& bytes, size_t count) {
    bytes.clear();
    if (count == 0) return true;
    if (!CheckGuest()) return false;
    d_.Write32(0x200, static_cast<uint32_t>((dev & 7) << 20 | (reg & 7) << 16));
    for (size_t i = 0; i < count; ++i) {
      if (!WaitNotPending()) return false;
      bytes.push_back(d_.Read8(0x200));
      if (i + 1 < count) d_.Write8(0x200, 0);
    }
    return CheckGuest() == 1;
  }
  bool WaitNotPending() {
    for (int i = 0; i < 8; ++i)
      if (!(d_.Read8(0x203) & 0x02)) return true;
    return false;
  }

 private:
  SimBoard::PciDevice& d_;
};

}  // namespace SimBoardTest
