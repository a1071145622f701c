/*
 * Answers I2C bytes as a decoder with two register spaces: plain 8-bit registers, and FP registers
 * reached by words through the window. OnAddressed resets the byte state, OnWrite takes the
 * register pointer and then data, and complete words go through TakeWordLocked to the FP read or
 * write. An FP read is fetched when its address arrives, and OnRead then hands out the latched
 * word. One mutex guards the registers and bus state, and methods ending in Locked expect it to be
 * held.
 */
#include "Board/VpxChip.h"

#include "Win/Verifier.h"

namespace SimBoard {

VpxChip::VpxChip(const VpxLayout& layout, uint16_t partNumber, uint16_t version)
    : I2cSlave(layout.Address), layout_(layout), i2c_(256, 0) {
  i2c_[kPartLow] = static_cast<uint8_t>(partNumber);
  i2c_[kPartHigh] = static_cast<uint8_t>(partNumber >> 8);
  fp_[layout.VersionRegister] = version & kFpMask;
}

VideoWindow VpxChip::OutputWindow() const {
  constexpr uint16_t kCount = 0x7FF;
  // Window() takes the lock itself, so this method must not hold it.
  const std::optional<VpxWindow> window = Window();
  if (!window) return {};
  // Bits 0-10 carry the size: 0x8F0 counts as 240.
  return {window->Pixels & kCount, window->LinesOut & kCount};
}

uint8_t VpxChip::GetI2c(uint8_t reg) const {
  std::lock_guard<std::mutex> hold(lock_);
  return i2c_[reg];
}

void VpxChip::SetI2c(uint8_t reg, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  i2c_[reg] = value;
}

uint16_t VpxChip::GetFp(uint16_t address) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = fp_.find(address);
  return it == fp_.end() ? 0 : it->second;
}

void VpxChip::SetFp(uint16_t address, uint16_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  fp_[address] = value & kFpMask;
}

void VpxChip::SetPartNumber(uint16_t part) {
  std::lock_guard<std::mutex> hold(lock_);
  i2c_[kPartLow] = static_cast<uint8_t>(part);
  i2c_[kPartHigh] = static_cast<uint8_t>(part >> 8);
}

void VpxChip::SetVersion(uint16_t version) { SetFp(layout_.VersionRegister, version); }

void VpxChip::SetBusyReads(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  busyReads_ = reads;
}

void VpxChip::SetBusyStuck(bool stuck) {
  std::lock_guard<std::mutex> hold(lock_);
  busyStuck_ = stuck;
}

void VpxChip::SetLatchReads(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  latchReads_ = reads;
}

void VpxChip::SetLatchNeverClears(bool never) {
  std::lock_guard<std::mutex> hold(lock_);
  latchNeverClears_ = never;
}

uint32_t VpxChip::FpReads(uint16_t address) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = fpReads_.find(address);
  return it == fpReads_.end() ? 0 : it->second;
}

uint32_t VpxChip::BusyViolations() const {
  std::lock_guard<std::mutex> hold(lock_);
  return violations_;
}

std::optional<VpxWindow> VpxChip::Window() const {
  std::lock_guard<std::mutex> hold(lock_);
  return window_;
}

void VpxChip::SetWindow(const VpxWindow& window) {
  std::lock_guard<std::mutex> hold(lock_);
  window_ = window;
}

void VpxChip::AddLatchRegister(uint16_t address, uint16_t selfClearing) {
  std::lock_guard<std::mutex> hold(lock_);
  latches_[address] = Latch{selfClearing, 0, 0};
}

void VpxChip::AddStatusBits(uint16_t address, uint16_t bits) {
  std::lock_guard<std::mutex> hold(lock_);
  statusBits_[address] = bits;
}

uint16_t VpxChip::FpReadValue(uint16_t /*address*/, uint16_t stored) const { return stored; }

void VpxChip::NoteBusyViolationLocked(const char* what) {
  ++violations_;
  Verifier::Fail("VPX decoder at 0x%02X: %s while the FP interface is busy", layout_.Address, what);
}

void VpxChip::StartAccessLocked() {
  if (BusyLocked()) NoteBusyViolationLocked("FP access started");
  // The access goes ahead even after a violation, and the busy count starts afresh instead of
  // adding up.
  busyLeft_ = busyReads_;
}

// The vertical begin field is bits 0-8 of the first register; the bits above it are flags.
void VpxChip::LatchWindowLocked() {
  // A window register that holds nothing yet is created here and counts as 0.
  auto at = [this](uint16_t i) { return fp_[static_cast<uint16_t>(layout_.Window + i)]; };
  window_ = VpxWindow{static_cast<uint16_t>(at(0) & 0x1FF), at(1), at(2), at(3), at(4), at(5)};
}

void VpxChip::FpWriteLocked(uint16_t address, uint16_t value) {
  value &= kFpMask;
  // Logged before the version and status rules apply, so the log shows what was sent, cut to 12
  // bits.
  fpWrites_.Add(address, 2, value);
  if (address == layout_.VersionRegister) return;
  const auto status = statusBits_.find(address);
  // With status bits 0x38, writing 0xFFF over a stored 0x008 leaves 0xFCF.
  if (status != statusBits_.end()) value = (value & ~status->second) | (fp_[address] & status->second);
  fp_[address] = value;
  // One bit of the latch mask is enough. The window registers are copied as they stand now, so
  // they must be written before the control word.
  if (address == layout_.ControlRegister && (value & layout_.WindowLatch) != 0) LatchWindowLocked();
  const auto latch = latches_.find(address);
  if (latch == latches_.end()) return;
  // A new write replaces what was pending and restarts the count.
  latch->second.Pending = value & latch->second.Bits;
  latch->second.ReadsLeft = latchReads_;
}

uint16_t VpxChip::FpReadLocked(uint16_t address) {
  ++fpReads_[address];
  const auto latch = latches_.find(address);
  if (latch != latches_.end() && latch->second.Pending != 0 && !latchNeverClears_) {
    // With a count of 2, two reads still show the bits and the third clears them before it
    // answers.
    if (latch->second.ReadsLeft == 0) {
      fp_[address] &= ~latch->second.Pending;
      latch->second.Pending = 0;
    } else {
      --latch->second.ReadsLeft;
    }
  }
  return FpReadValue(address, fp_[address]);
}

void VpxChip::OnAddressed(bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  // A write transfer begins with a register number; a read goes on from the pointer left by
  // earlier traffic. A half-received word is forgotten.
  expectPointer_ = !read;
  haveHigh_ = false;
  readLow_ = false;
}

// A 16-bit word written to one of the FP window registers.
void VpxChip::TakeWordLocked(uint16_t word) {
  if (pointer_ == layout_.FpReadAddress) {
    StartAccessLocked();
    fpAddress_ = word;
    // The value is taken now, so a later change of the register shows only after the address is
    // written again.
    dataLatch_ = FpReadLocked(word);
  } else if (pointer_ == layout_.FpWriteAddress) {
    StartAccessLocked();
    fpAddress_ = word;
  } else {
    StartAccessLocked();
    // The FP address does not advance, so further data words go to the same register.
    FpWriteLocked(fpAddress_, word);
  }
}

bool VpxChip::OnWrite(uint8_t byte) {
  std::lock_guard<std::mutex> hold(lock_);
  if (expectPointer_) {
    expectPointer_ = false;
    pointer_ = byte;
    return true;
  }
  const bool window =
      pointer_ == layout_.FpReadAddress || pointer_ == layout_.FpWriteAddress || pointer_ == layout_.FpData;
  if (window) {
    if (!haveHigh_) {
      high_ = byte;
      haveHigh_ = true;
      return true;
    }
    haveHigh_ = false;
    // The high byte comes first: 0x01 then 0x40 makes 0x140.
    TakeWordLocked(static_cast<uint16_t>(high_ << 8 | byte));
    return true;
  }
  i2cWrites_.Add(pointer_, 1, byte);
  // The part number is read-only.
  if (pointer_ != kPartLow && pointer_ != kPartHigh && pointer_ != layout_.FpStatus) i2c_[pointer_] = byte;
  // The pointer moves on past registers that refuse the write too, and wraps from 0xFF to 0.
  ++pointer_;
  return true;
}

uint8_t VpxChip::OnRead() {
  std::lock_guard<std::mutex> hold(lock_);
  if (pointer_ == layout_.FpStatus) {
    // Taken before the count drops, so a setting of 1 gives one busy answer and then ready. The
    // pointer stays, so polling can continue in one transfer.
    const bool busy = BusyLocked();
    if (busyLeft_ > 0) --busyLeft_;
    return busy ? kFpBusy : 0;
  }
  if (pointer_ == layout_.FpData) {
    // Checked on the high byte alone, so a word read too early counts once.
    if (!readLow_ && BusyLocked()) NoteBusyViolationLocked("FP data read");
    const uint8_t byte = readLow_ ? static_cast<uint8_t>(dataLatch_) : static_cast<uint8_t>(dataLatch_ >> 8);
    readLow_ = !readLow_;
    return byte;
  }
  return i2c_[pointer_++];
}

}  // namespace SimBoard
