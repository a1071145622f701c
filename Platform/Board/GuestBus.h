// The bridge's guest bus: eight device slots reached through the post office register, and
// the post office itself (byte 0 data, byte 2 command, byte 3 status).
//
// A cycle is started by a whole-register write without the time-out bit, or by a write of
// byte 0 (with the command last stored in byte 2). It completes at once, or after the number
// of post-office reads set with SetPendingReads. A cycle to an empty or silent slot sets the
// time-out bit, which only a write of 1 to it clears.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Kernel/MachineClock.h"

namespace SimBoard {

// A chip on the guest bus. Return false when the cycle is not answered.
class GuestDevice {
 public:
  virtual ~GuestDevice() = default;
  virtual bool GuestRead(uint8_t reg, uint8_t& value) = 0;
  virtual bool GuestWrite(uint8_t reg, uint8_t value) = 0;
};

struct GuestCycle {
  Machine::Time Time;
  uint8_t Device;
  uint8_t Register;
  bool Write;
  uint8_t Value;  // written, or read back
  bool Answered;
};

class GuestBus {
 public:
  static constexpr int kSlots = 8;
  // Post office bits.
  static constexpr uint32_t kDataMask = 0x000000FF;
  static constexpr uint32_t kRegisterShift = 16;
  static constexpr uint32_t kDeviceShift = 20;
  static constexpr uint32_t kWriteBit = 0x00800000;
  static constexpr uint32_t kTimeoutBit = 0x01000000;
  static constexpr uint32_t kPendingBit = 0x02000000;
  static constexpr uint32_t kPendingForever = UINT32_MAX;

  // The device is not owned; Detach (or a null device) empties the slot.
  void Attach(int slot, GuestDevice* device);
  void Detach(int slot);
  // A silent slot does not answer even though a device sits there.
  void SetSilent(int slot, bool silent);
  // Every cycle shows pending for this many post-office reads before it completes.
  void SetPendingReads(uint32_t reads);
  // Cycles for which `leftOut` answers true complete as answered but never reach their device,
  // as if the driver had left them out (null: none). Called under the bus lock.
  void SetLeftOut(std::function<bool(const GuestCycle&)> leftOut);

  // Post-office access from the bridge; `lanes` is the byte-enable mask of the access.
  uint32_t ReadPostOffice();
  void WritePostOffice(uint32_t value, uint32_t lanes);

  std::vector<GuestCycle> Cycles() const;
  void ClearCycles();
  // Cycles started while one was still pending: the bridge drops them, and each is a verifier
  // failure.
  uint32_t Overruns() const;

 private:
  void StartCycleLocked(uint8_t command, uint8_t data);
  void CompleteLocked();

  mutable std::mutex lock_;
  std::array<GuestDevice*, kSlots> devices_{};
  std::array<bool, kSlots> silent_{};
  uint32_t pendingReads_ = 0;
  uint8_t data_ = 0;
  uint8_t command_ = 0;  // byte 2: direction, device, register
  bool timeout_ = false;
  bool pending_ = false;
  uint32_t pendingLeft_ = 0;
  uint8_t cycleCommand_ = 0;
  uint8_t cycleData_ = 0;
  uint32_t overruns_ = 0;
  std::vector<GuestCycle> cycles_;
  std::function<bool(const GuestCycle&)> leftOut_;
};

}  // namespace SimBoard
