/*
 * Simulates a JPEG codec whose memory is reached through an index register. The guest writes the
 * two index halves, then moves a byte through the data register; a write to the second guest
 * device counts as a start. Loading the tables is a countdown that advances when the load status
 * is read, and coding is refused until it has finished. GPIO changes from the bridge set reset,
 * sleep and the frame line, and lock_ guards the state they share with guest cycles and test
 * calls.
 */
#include "Board/Zr36060.h"

#include "Board/LumoBoard.h"

namespace SimBoard {

namespace {
constexpr uint16_t kRegisterArea = 0x60;  // control and video registers, below the frame header
constexpr uint8_t kStatusMask = 0x0D;     // what a test may set in register 0x08
constexpr uint16_t kActiveArea = 0x42;     // vertical start, end, horizontal start, end

// Reads index and index + 1, so index must stay below the last byte of the memory.
uint16_t Be16(const std::array<uint8_t, kCodecMemorySize>& memory, uint16_t index) {
  return static_cast<uint16_t>(memory[index] << 8 | memory[index + 1]);
}
}  // namespace

Zr36060::Zr36060() : CodecCore(CodecIndex::kSof060) { ResetLocked(); }

// Clearing the shared flag makes the listener still held by the bridge do nothing once the codec
// is gone.
Zr36060::~Zr36060() {
  *alive_ = false;
  if (board_) {
    board_->Guest().Detach(kIndexDevice);
    board_->Guest().Detach(kStartDevice);
  }
}

void Zr36060::AttachTo(LumoBoard& board) {
  board_ = &board;
  board.Guest().Attach(kIndexDevice, &index_);
  board.Guest().Attach(kStartDevice, &start_);
  auto alive = alive_;
  board.GetBridge().AddGpioListener([this, alive](uint8_t latch, uint8_t inputs) {
    if (*alive) SetGpio(latch, inputs);
  });
}

// Sleep is active low here. The frame line counts as high unless it is driven low, so an undriven
// line reads as high.
void Zr36060::SetGpio(uint8_t latch, uint8_t inputs) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool reset = Driven(latch, inputs, kResetLine) == false;
  if (reset && !reset_) ResetLocked();
  reset_ = reset;
  asleep_ = Driven(latch, inputs, kSleepLine) == false;
  frame_ = Driven(latch, inputs, kFrameLine) != false;
}

// The fill also wipes the two identification bytes, so they must be written again after it. An
// unfinished load is dropped and the tables must be loaded anew; counters, logs and test settings
// stay.
void Zr36060::ResetLocked() {
  std::fill(memory_.begin(), memory_.begin() + kRegisterArea, 0);
  memory_[kDeviceId] = kDeviceIdValue;
  memory_[kRevision] = kRevisionValue;
  index_reg_ = 0;
  loadLeft_ = 0;
  started_ = false;
  tablesLoaded_ = false;
}

// A running table load keeps the codec from being idle, so a stuck load also holds the idle bit
// low.
bool Zr36060::IdleLocked() const { return !reset_ && !asleep_ && !idleStuck_ && loadLeft_ == 0; }

bool Zr36060::Port::GuestRead(uint8_t reg, uint8_t& value) { return chip_.Read(device_, reg, value); }

bool Zr36060::Port::GuestWrite(uint8_t reg, uint8_t value) { return chip_.Write(device_, reg, value); }

bool Zr36060::Read(int device, uint8_t reg, uint8_t& value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  value = 0;
  if (device == kStartDevice) return true;
  switch (reg & 3) {
    case kIndexHighReg: value = static_cast<uint8_t>(index_reg_ >> 8); break;
    case kIndexLowReg: value = static_cast<uint8_t>(index_reg_); break;
    case kDataReg: value = ReadMemoryLocked(index_reg_); break;
    default: value = guest0_[0]; break;
  }
  return true;
}

uint8_t Zr36060::ReadMemoryLocked(uint16_t index) {
  if (reset_) return 0;
  if (index == kStatus)
    return static_cast<uint8_t>((statusBits_ & kStatusMask) | (IdleLocked() ? kIdleBit : 0));
  if (index == kLoadStatus) {
    // Taken before the countdown, so the read that ends the load still shows busy. With three
    // reads set, reads one to three return bit 7 set and the fourth returns it clear.
    const bool loading = loadLeft_ > 0;
    // Each read the driver spends waiting brings the load closer to its end.
    if (loading && !loadStuck_ && --loadLeft_ == 0) tablesLoaded_ = true;
    return static_cast<uint8_t>((memory_[index] & ~kLoadBusyBit) | (loading ? kLoadBusyBit : 0));
  }
  return memory_[index];
}

bool Zr36060::Write(int device, uint8_t reg, uint8_t value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  // The log keeps three register bits but the decoding below uses two: register 7 is logged as 7
  // and acts as register 3.
  busWrites_.Add(static_cast<uint32_t>(device << 8 | (reg & 7)), 1, value);
  if (reset_) return true;  // held in reset: the write is lost
  if (device == kStartDevice) {
    ++starts_;
    started_ = true;
    return true;
  }
  switch (reg & 3) {
    // Each half keeps the other, so their order is free. High 0x02 and low 0x10 give index 0x210;
    // a data access does not advance it.
    case kIndexHighReg: index_reg_ = static_cast<uint16_t>((index_reg_ & 0xFF) | (value & 3) << 8); break;
    case kIndexLowReg: index_reg_ = static_cast<uint16_t>((index_reg_ & 0x300) | value); break;
    case kDataReg: WriteMemoryLocked(index_reg_, value); break;
    default: guest0_[0] = value; break;
  }
  return true;
}

// The log also records writes to read-only registers, which then leave the memory unchanged.
void Zr36060::WriteMemoryLocked(uint16_t index, uint8_t value) {
  writes_.Add(index, 1, value);
  if (index == kDeviceId || index == kRevision || index == kStatus) return;  // read-only
  memory_[index] = value;
  if (index == kLoad && (value & kLoadBit)) {
    ++loads_;
    // A new load withdraws tables loaded earlier until its countdown ends; a setting of 0
    // completes it at once.
    loadLeft_ = loadReads_;
    tablesLoaded_ = loadLeft_ == 0;
  }
}

const char* Zr36060::MissingStepLocked() const { return tablesLoaded_ ? nullptr : "tables not loaded"; }

// The horizontal size comes first, then the vertical. A horizontal start of 0x0010 and end of
// 0x02E0 give 736 - 16 = 720.
VideoWindow Zr36060::ActiveAreaLocked() const {
  return {Be16(memory_, kActiveArea + 6) - Be16(memory_, kActiveArea + 4),
          Be16(memory_, kActiveArea + 2) - Be16(memory_, kActiveArea)};
}

VideoWindow Zr36060::ActiveArea() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ActiveAreaLocked();
}

uint16_t Zr36060::Index() const {
  std::lock_guard<std::mutex> hold(lock_);
  return index_reg_;
}

void Zr36060::SetStatusBits(uint8_t bits) {
  std::lock_guard<std::mutex> hold(lock_);
  statusBits_ = bits;
}

void Zr36060::SetIdleStuck(bool stuck) {
  std::lock_guard<std::mutex> hold(lock_);
  idleStuck_ = stuck;
}

void Zr36060::SetLoadStuck(bool stuck) {
  std::lock_guard<std::mutex> hold(lock_);
  loadStuck_ = stuck;
}

void Zr36060::SetLoadReads(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  loadReads_ = reads;
}

uint32_t Zr36060::Starts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return starts_;
}

uint32_t Zr36060::TableLoads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return loads_;
}

bool Zr36060::FrameLineHigh() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frame_;
}

bool Zr36060::Idle() const {
  std::lock_guard<std::mutex> hold(lock_);
  return IdleLocked();
}

}  // namespace SimBoard
