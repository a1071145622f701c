/*
 * Stores and logs what the guest bus writes to a mode, an index and a small table of indirect
 * bytes. AttachTo registers the device with the board, GuestRead and GuestWrite then serve the
 * bus, and the accessors combine the stored bytes under the same lock.
 */
#include "Board/Zr36016.h"

#include "Board/LumoBoard.h"

namespace SimBoard {

Zr36016::~Zr36016() {
  // The board must outlive a device attached to it.
  if (board_) board_->Guest().Detach(kDevice);
}

void Zr36016::AttachTo(LumoBoard& board) {
  board_ = &board;
  board.Guest().Attach(kDevice, this);
}

bool Zr36016::GuestRead(uint8_t reg, uint8_t& value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  switch (reg & 3) {
    case kModeReg: value = mode_; break;
    case kIndexReg: value = index_; break;
    case kDataReg: value = index_ < kIndirectCount ? indirect_[index_] : 0; break;
    default: value = 0; break;
  }
  return true;
}

bool Zr36016::GuestWrite(uint8_t reg, uint8_t value) {
  // An absent device refuses the access before anything is logged or stored.
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  writes_.Add(reg, 1, value);
  // The two low bits pick the register, so 5 acts as 1, though the log keeps 5.
  switch (reg & 3) {
    case kGoReg: ++goes_; break;
    case kModeReg: mode_ = value; break;
    case kIndexReg: index_ = value; break;
    case kDataReg:
      // An index past the table is still logged, but its value is dropped and reads back as 0.
      indirectWrites_.Add(index_, 1, value);
      if (index_ < kIndirectCount) indirect_[index_] = value;
      break;
  }
  return true;
}

uint8_t Zr36016::Mode() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mode_;
}

uint8_t Zr36016::Index() const {
  std::lock_guard<std::mutex> hold(lock_);
  return index_;
}

uint8_t Zr36016::Indirect(int index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return indirect_.at(index);
}

uint16_t Zr36016::Pair(int lowIndex) const {
  std::lock_guard<std::mutex> hold(lock_);
  // A low index of 9 throws, since its high byte would lie past the table.
  return static_cast<uint16_t>(indirect_.at(lowIndex) | indirect_.at(lowIndex + 1) << 8);
}

VideoWindow Zr36016::CaptureWindow() const {
  constexpr uint8_t kCompress = 0x80;
  std::lock_guard<std::mutex> hold(lock_);
  if (!(mode_ & kCompress)) return {};
  // Bytes 0xD0 and 0x02 in registers 4 and 5 give a width of 720.
  return {indirect_[4] | indirect_[5] << 8, indirect_[8] | indirect_[9] << 8};
}

uint32_t Zr36016::Goes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return goes_;
}

}  // namespace SimBoard
