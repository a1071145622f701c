/*
 * Simulates a JPEG codec reached through two guest-bus devices. A write to the page device selects
 * four bytes, and the data device then reads or writes one of them in the codec memory. Bridge
 * GPIO changes arrive through a listener and set reset, sleep and clock. Guest cycles, GPIO
 * changes and test calls share state under lock_; presence is an atomic checked before locking.
 */
#include "Board/Zr36050.h"

#include "Board/LumoBoard.h"

namespace SimBoard {

namespace {
constexpr uint16_t kRegisterArea = 0x40;  // below the marker memory
// Page 0x0B with register 3 gives 0x0B << 2 | 3 = 0x2F, the status register.
constexpr int kPageShift = 2;
}  // namespace

Zr36050::Zr36050() : CodecCore(CodecIndex::kSof050) { ResetLocked(); }

// The GPIO listener stays registered after this, so the shared flag must turn false for later
// calls to skip the dead codec.
Zr36050::~Zr36050() {
  *alive_ = false;
  if (board_) {
    board_->Guest().Detach(kDataDevice);
    board_->Guest().Detach(kPageDevice);
  }
}

void Zr36050::AttachTo(LumoBoard& board) {
  board_ = &board;
  board.Guest().Attach(kDataDevice, &data_);
  board.Guest().Attach(kPageDevice, &page_);
  auto alive = alive_;
  board.GetBridge().AddGpioListener([this, alive](uint8_t latch, uint8_t inputs) {
    if (*alive) SetGpio(latch, inputs);
  });
}

// An undriven line matches neither comparison: no reset, awake, clock stopped. Only entering reset
// clears the registers, not each call while the line stays low.
void Zr36050::SetGpio(uint8_t latch, uint8_t inputs) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool reset = Driven(latch, inputs, kResetLine) == false;
  if (reset && !reset_) ResetLocked();
  reset_ = reset;
  asleep_ = Driven(latch, inputs, kSleepLine) == true;
  clock_ = Driven(latch, inputs, kClockLine) == true;
}

// The caller holds lock_, except in the constructor. Memory from 0x40 up, the start count and the
// test settings survive.
void Zr36050::ResetLocked() {
  std::fill(memory_.begin(), memory_.begin() + kRegisterArea, 0);
  page_reg_ = 0;
  started_ = false;
  busy_ = false;
  busyLeft_ = 0;
}

bool Zr36050::Port::GuestRead(uint8_t reg, uint8_t& value) {
  return page_ ? chip_.ReadPage(value) : chip_.ReadData(reg, value);
}

bool Zr36050::Port::GuestWrite(uint8_t reg, uint8_t value) {
  return page_ ? chip_.WritePage(value) : chip_.WriteData(reg, value);
}

bool Zr36050::ReadPage(uint8_t& value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  value = page_reg_;
  return true;
}

bool Zr36050::WritePage(uint8_t value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  // Logged before the reset check, so a write lost in reset still appears in the log.
  pageWrites_.Add(0, 1, value);
  if (!reset_) page_reg_ = value;
  return true;
}

bool Zr36050::ReadData(uint8_t reg, uint8_t& value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  const uint16_t index = static_cast<uint16_t>(page_reg_ << kPageShift | (reg & 3));
  if (reset_) {
    value = 0;
    return true;
  }
  if (index != kStatus) {
    value = memory_[index];
    return true;
  }
  // After a start the ready bit stays low for a few status reads, then the codec is ready.
  bool ready = !busy_;
  // The ready value was taken before this countdown. With busyLeft_ at 2, two reads show not ready
  // and the third shows ready; a setting of 0 still gives one low read.
  if (busy_ && stuck_ != Stuck::Busy) {
    if (busyLeft_ > 0) --busyLeft_;
    if (busyLeft_ == 0) busy_ = false;
  }
  if (stuck_ == Stuck::Ready) ready = true;
  value = static_cast<uint8_t>((statusBits_ & ~kReadyBit) | (ready ? kReadyBit : 0));
  return true;
}

bool Zr36050::WriteData(uint8_t reg, uint8_t value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  const uint16_t index = static_cast<uint16_t>(page_reg_ << kPageShift | (reg & 3));
  writes_.Add(index, 1, value);
  if (reset_) return true;  // held in reset: the write is lost
  if (index == kStatus) return true;
  memory_[index] = value;
  // An odd value starts the codec, and a start while busy restarts the count.
  if (index == CodecIndex::kGo && (value & 1)) {
    ++starts_;
    started_ = true;
    busy_ = true;
    busyLeft_ = busyReads_;
  }
  return true;
}

const char* Zr36050::MissingStepLocked() const { return clock_ ? nullptr : "codec clock not running"; }

uint8_t Zr36050::Page() const {
  std::lock_guard<std::mutex> hold(lock_);
  return page_reg_;
}

void Zr36050::SetStatusBits(uint8_t bits) {
  std::lock_guard<std::mutex> hold(lock_);
  statusBits_ = bits;
}

void Zr36050::SetStuck(Stuck stuck) {
  std::lock_guard<std::mutex> hold(lock_);
  stuck_ = stuck;
}

void Zr36050::SetBusyReads(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  busyReads_ = reads;
}

uint32_t Zr36050::Starts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return starts_;
}

bool Zr36050::ClockOn() const {
  std::lock_guard<std::mutex> hold(lock_);
  return clock_;
}

}  // namespace SimBoard
