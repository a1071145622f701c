/*
 * Turns writes of a register into read or write cycles on attached devices and presents the result
 * as register bits. A cycle completes inside the write that starts it or after a set count of
 * register reads; completion calls the device, sets the time-out flag if nobody answered and
 * appends to the cycle log. One mutex covers all of it and stays held during device and filter
 * calls, so those must not call back into this bus.
 */
#include "Board/GuestBus.h"

#include "Board/WriteLog.h"
#include "Win/Verifier.h"

namespace SimBoard {

namespace {

constexpr size_t kMaxCycles = size_t{1} << 20;

}  // namespace

namespace {
constexpr uint8_t kCommandWrite = 0x80;
// Command 0xD2 is a write (bit 7) to device 5 (bits 4 to 6), register 2 (bits 0 to 2); bit 3 is
// ignored.
int DeviceOf(uint8_t command) { return (command >> 4) & 7; }
uint8_t RegisterOf(uint8_t command) { return command & 7; }
}  // namespace

void GuestBus::Attach(int slot, GuestDevice* device) {
  std::lock_guard<std::mutex> hold(lock_);
  devices_.at(slot) = device;
}

void GuestBus::Detach(int slot) { Attach(slot, nullptr); }

void GuestBus::SetSilent(int slot, bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  silent_.at(slot) = silent;
}

void GuestBus::SetPendingReads(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  pendingReads_ = reads;
}

uint32_t GuestBus::ReadPostOffice() {
  std::lock_guard<std::mutex> hold(lock_);
  // The value is taken before the countdown, so the read that completes a cycle still shows it
  // pending: with two pending reads, the third read is the first to show the result.
  const uint32_t value = data_ | (static_cast<uint32_t>(command_) << kRegisterShift) |
                         (timeout_ ? kTimeoutBit : 0) | (pending_ ? kPendingBit : 0);
  // Each read the driver spends polling brings a slow cycle closer to its end.
  if (pending_ && pendingLeft_ != kPendingForever && --pendingLeft_ == 0) CompleteLocked();
  return value;
}

void GuestBus::WritePostOffice(uint32_t value, uint32_t lanes) {
  std::lock_guard<std::mutex> hold(lock_);
  if (lanes == 0xFFFFFFFF) {
    // A whole write with the time-out bit is the acknowledgement of a time-out, not a cycle.
    if (value & kTimeoutBit) {
      timeout_ = false;
      return;
    }
    command_ = static_cast<uint8_t>(value >> kRegisterShift);
    StartCycleLocked(command_, static_cast<uint8_t>(value));
    return;
  }
  if ((lanes & 0xFF000000) && (value & kTimeoutBit)) timeout_ = false;
  // The command byte is stored before byte 0 is looked at, so a write covering both starts its
  // cycle with the new command.
  if (lanes & 0x00FF0000) command_ = static_cast<uint8_t>(value >> kRegisterShift);
  if (lanes & 0x000000FF) StartCycleLocked(command_, static_cast<uint8_t>(value));
}

void GuestBus::StartCycleLocked(uint8_t command, uint8_t data) {
  // The running cycle keeps its own copies of command and data, so the dropped one cannot alter
  // it.
  if (pending_) {
    ++overruns_;
    Verifier::Fail("guest bus: a cycle to device %d started while one was pending", DeviceOf(command));
    return;
  }
  cycleCommand_ = command;
  cycleData_ = data;
  if (command & kCommandWrite) data_ = data;
  pending_ = true;
  pendingLeft_ = pendingReads_;
  if (pendingLeft_ == 0) CompleteLocked();
}

void GuestBus::CompleteLocked() {
  pending_ = false;
  const int device = DeviceOf(cycleCommand_);
  const uint8_t reg = RegisterOf(cycleCommand_);
  const bool write = (cycleCommand_ & kCommandWrite) != 0;
  GuestDevice* target = silent_[device] ? nullptr : devices_[device];
  bool answered = false;
  uint8_t value = cycleData_;
  if (target != nullptr && leftOut_ && leftOut_({Machine::Peek(), static_cast<uint8_t>(device), reg, write, value, true})) {
    answered = true;  // the device never sees it
  } else if (target != nullptr) {
    if (write) {
      answered = target->GuestWrite(reg, value);
    } else {
      answered = target->GuestRead(reg, value);
      // An unanswered or left-out read keeps the previous data byte.
      if (answered) data_ = value;
    }
  }
  // An answered cycle does not clear an earlier time-out.
  if (!answered) timeout_ = true;
  AppendKeepingRecent(&cycles_, GuestCycle{Machine::Peek(), static_cast<uint8_t>(device), reg, write, value, answered},
                      kMaxCycles);
}

std::vector<GuestCycle> GuestBus::Cycles() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cycles_;
}

void GuestBus::ClearCycles() {
  std::lock_guard<std::mutex> hold(lock_);
  cycles_.clear();
}

void GuestBus::SetLeftOut(std::function<bool(const GuestCycle&)> leftOut) {
  std::lock_guard<std::mutex> hold(lock_);
  leftOut_ = std::move(leftOut);
}

uint32_t GuestBus::Overruns() const {
  std::lock_guard<std::mutex> hold(lock_);
  return overruns_;
}

}  // namespace SimBoard
