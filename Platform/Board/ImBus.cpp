/*
 * Assembles 8 address bits and 16 data bits per write from clock rises, with the ident level
 * marking the boundaries. Ident low starts an address, ident high after exactly 8 bits opens the
 * data, and the next ident low commits a full 16 bits and starts a new address. A write cut short
 * within its address or data bits is counted and reported but not delivered.
 */
#include "Board/ImBus.h"

#include "Win/Verifier.h"

namespace SimBoard {

void ImBus::Attach(ImDevice* device) {
  std::lock_guard<std::mutex> hold(lock_);
  devices_.push_back(device);
}

void ImBus::SetIdent(bool high) {
  std::vector<ImDevice*> devices;
  ImCommit commit{};
  bool committed = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (high == ident_) return;
    ident_ = high;
    if (!high) {
      if (phase_ == Phase::Data && bits_ == 16) {
        // With data_ at 0x3412, 0x12 comes first and 0x34 second: the byte clocked in first is the
        // low one.
        commit = {Machine::Peek(), address_, static_cast<uint8_t>(data_), static_cast<uint8_t>(data_ >> 8)};
        commits_.push_back(commit);
        committed = true;
        devices = devices_;
      } else if (phase_ == Phase::Data && bits_ > 0) {
        ++torn_;
        Verifier::Fail("IM bus: write to 0x%02X torn after %d of 16 data bits", address_, bits_);
      }
      phase_ = Phase::Address;
      bits_ = 0;
      address_ = 0;
    } else if (phase_ == Phase::Address && bits_ == 8) {
      phase_ = Phase::Data;
      bits_ = 0;
      data_ = 0;
    } else {
      if (phase_ == Phase::Address && bits_ > 0) {
        ++dropped_;
        Verifier::Fail("IM bus: write dropped with %d of 8 address bits", bits_);
      }
      phase_ = Phase::Idle;
    }
  }
  // Devices are called from the copied list with the mutex released, so they may query this bus.
  if (committed)
    for (ImDevice* device : devices) device->ImWrite(commit.Address, commit.Register, commit.Value);
}

void ImBus::OnStart() {
  std::lock_guard<std::mutex> hold(lock_);
  if (phase_ == Phase::Address) {
    bits_ = 0;
    address_ = 0;
  }
}

void ImBus::OnClockRise(bool sda) {
  std::lock_guard<std::mutex> hold(lock_);
  if (phase_ == Phase::Address && bits_ < 8) {
    // Bits arrive least significant first; clocks past the eighth are ignored until ident changes.
    if (sda) address_ |= static_cast<uint8_t>(1u << bits_);
    ++bits_;
  } else if (phase_ == Phase::Data && bits_ < 16) {
    if (sda) data_ |= static_cast<uint16_t>(1u << bits_);
    ++bits_;
  }
}

std::vector<ImCommit> ImBus::Commits() const {
  std::lock_guard<std::mutex> hold(lock_);
  return commits_;
}

uint32_t ImBus::Dropped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dropped_;
}

uint32_t ImBus::Torn() const {
  std::lock_guard<std::mutex> hold(lock_);
  return torn_;
}

}  // namespace SimBoard
