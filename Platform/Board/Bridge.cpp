/*
 * Simulates the bridge's register window as 32-bit words that can also be reached by byte. Reads
 * meet in ReadLocked and writes in Write, which keep the state under lock_ but release it before
 * calling the I2C bus, the guest bus, read hooks, listeners or observers, so that these may call
 * back in. A change of interrupt state is computed into line_ under lock_ and reported afterwards
 * by NotifyLine, which has a lock of its own to keep reports in order.
 */
#include "Board/Bridge.h"

#include "Win/Verifier.h"

namespace SimBoard {

namespace {
constexpr uint32_t kAllLanes = 0xFFFFFFFF;
constexpr uint32_t kI2cMask = 0x3;
}  // namespace

Bridge::Bridge(const PciIdentity& identity, uint8_t boardId) : identity_(identity), boardId_(boardId) {
  // Out of reset every GPIO line is an input and both I2C lines are released.
  regs_[kGpioControl / 4] = 0xFF;
  regs_[kI2cLines / 4] = kI2cMask;
}

// Byte accesses pass an align of 1, which leaves only the range test. After a failure the callers
// return all ones for a read and ignore a write.
bool Bridge::CheckAccess(uint32_t offset, uint32_t align, const char* what) const {
  if (offset >= kWindowLength || offset % align != 0) {
    Verifier::Fail("bridge %s at offset 0x%X outside the register window or misaligned", what, offset);
    return false;
  }
  return true;
}

// Offsets are compared exactly, so callers pass the word's offset even for a byte access. A
// register not in the table keeps all 32 bits; writing all ones to 0x118 stores 1.
uint32_t Bridge::WritableBits(uint32_t offset) {
  struct Implemented {
    uint32_t Offset;
    uint32_t Bits;
  };
  static constexpr Implemented kImplemented[] = {
      {kVfeHConfig, kVfeConfigWritable},
      {kVfeVConfig, kVfeConfigWritable},
      {0x018, 0xFF3FF3FF},  // display enable, FIFO threshold, height, width
      {0x100, 0xE000007F},  // JPEG mode and its control bits
      {0x118, 0x00000001},  // odd/even
      {0x11C, 0xFFFFFFFC},  // code base: a 32-bit aligned address
  };
  for (const Implemented& r : kImplemented)
    if (r.Offset == offset) return r.Bits;
  return 0xFFFFFFFF;
}

uint8_t Bridge::GpioInputsLocked() const {
  uint8_t levels = boardId_;
  for (int line = 0; line < 8; ++line) {
    if (!inputSources_[line]) continue;
    if (inputSources_[line]())
      levels |= static_cast<uint8_t>(1u << line);
    else
      levels &= static_cast<uint8_t>(~(1u << line));
  }
  return levels;
}

uint32_t Bridge::Read32(uint32_t offset) {
  if (!CheckAccess(offset, 4, "read")) return 0xFFFFFFFF;
  std::unique_lock<std::mutex> held(lock_);
  return ReadLocked(held, offset);
}

uint8_t Bridge::Read8(uint32_t offset) {
  if (!CheckAccess(offset, 1, "byte read")) return 0xFF;
  std::unique_lock<std::mutex> held(lock_);
  // The whole word is read, with any effect that has on the unit behind it, and the wanted byte is
  // then shifted out: offset 0x12E takes bits 16-23.
  const uint32_t value = ReadLocked(held, offset & ~3u);
  return static_cast<uint8_t>(value >> (8 * (offset & 3)));
}

// Releases `held` before handing the access to a unit with its own lock.
uint32_t Bridge::ReadLocked(std::unique_lock<std::mutex>& held, uint32_t offset) {
  if (!present_) return 0xFFFFFFFF;
  const uint32_t stored = regs_[offset / 4];
  switch (offset) {
    case kIntStatus:
      return status_;
    case kGpio: {
      // Input lines show the outside level and output lines the latch. With control 0x0F, latch
      // 0xA0 and inputs 0xB8 the top byte reads 0xA8.
      const uint8_t inputs = static_cast<uint8_t>(regs_[kGpioControl / 4]);
      const uint8_t latch = static_cast<uint8_t>(stored >> kGpioShift);
      const uint8_t levels = static_cast<uint8_t>((latch & ~inputs) | (GpioInputsLocked() & inputs));
      return (stored & 0x00FFFFFF) | (static_cast<uint32_t>(levels) << kGpioShift);
    }
    case kI2cLines:
      held.unlock();
      return (stored & ~kI2cMask) | i2c_.ReadLines();
    case kPostOffice:
      held.unlock();
      return guest_.ReadPostOffice();
    default:
      // The hook is copied under the lock, so SetReadHook may replace it during the call.
      // Registers with a case above never reach a hook.
      if (auto hook = readHooks_[offset / 4]) {
        held.unlock();
        return hook();
      }
      return stored;
  }
}

void Bridge::Write32(uint32_t offset, uint32_t value) {
  if (!CheckAccess(offset, 4, "write")) return;
  Write(offset, value, kAllLanes, 4, value);
}

void Bridge::Write8(uint32_t offset, uint8_t value) {
  if (!CheckAccess(offset, 1, "byte write")) return;
  const uint32_t shift = 8 * (offset & 3);
  Write(offset & ~3u, static_cast<uint32_t>(value) << shift, 0xFFu << shift, 1, value);
}

void Bridge::Write(uint32_t offset, uint32_t value, uint32_t lanes, uint8_t width, uint32_t logged) {
  std::unique_lock<std::mutex> held(lock_);
  if (!present_) return;
  // A byte write is logged at its own address: lanes 0x00FF0000 add 2 to the word's offset.
  writes_.Add(width == 4 ? offset : offset + __builtin_ctz(lanes) / 8, width, logged);
  uint32_t& reg = regs_[offset / 4];
  const uint32_t before = reg;
  bool lineMayChange = false;
  switch (offset) {
    case kIntStatus:
      // Writing 1 clears a status bit: status 0x5 written with 0x1 leaves 0x4. Bytes outside the
      // lanes are untouched.
      status_ &= ~(value & lanes);
      lineMayChange = true;
      break;
    case kPostOffice: {
      // A guest device may ask the bridge for a register during its write, as
      // AudioCodec::GuestWrite does through Stored; with lock_ still held that would deadlock.
      held.unlock();
      guest_.WritePostOffice(value, lanes);
      held.lock();
      break;
    }
    default: {
      const uint32_t slot = offset / 4;
      reg = (reg & ~lanes) | (value & lanes & WritableBits(offset));
      // Stuck bits are put back after each store, so the write cannot change them.
      reg = (reg & ~stuckMask_[slot]) | (stuckValue_[slot] & stuckMask_[slot]);
      lineMayChange = offset == kIntControl;
      break;
    }
  }
  const uint32_t after = offset == kIntStatus ? status_ : reg;
  const bool gpioChanged = (offset == kGpio || offset == kGpioControl) && before != after;
  const uint8_t latch = static_cast<uint8_t>(regs_[kGpio / 4] >> kGpioShift);
  const uint8_t inputs = static_cast<uint8_t>(regs_[kGpioControl / 4]);
  if (lineMayChange) line_ = LineLocked();
  // Everything the calls below need is copied while the lock is held, because another thread may
  // change the registers or lists once it is released.
  const auto observers = writeObservers_;
  auto gpioListeners = gpioChanged ? gpioListeners_ : decltype(gpioListeners_){};
  held.unlock();

  // A byte write to the upper three bytes does not touch the two line bits, so the bus sees no
  // event.
  if (offset == kI2cLines && (lanes & 0xFF)) i2c_.WriteLines(static_cast<uint8_t>(after & kI2cMask));
  for (auto& listener : gpioListeners) listener(latch, inputs);
  for (const auto& observer : *observers) observer(offset, after);
  if (lineMayChange) NotifyLine();
}

void Bridge::RaiseInterrupt(uint32_t statusBits) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    status_ |= statusBits;
    line_ = LineLocked();
  }
  NotifyLine();
}

void Bridge::SetReadHook(uint32_t offset, std::function<uint32_t()> read) {
  std::lock_guard<std::mutex> hold(lock_);
  readHooks_.at(offset / 4) = std::move(read);
}

// Changes the stored bits without logging or telling observers. Interrupt status is kept in
// status_ and is not reached from here.
void Bridge::DeviceClear(uint32_t offset, uint32_t bits) {
  std::lock_guard<std::mutex> hold(lock_);
  regs_.at(offset / 4) &= ~bits;
}

// Call without lock_ held. Comparing with lineReported_ drops repeats, so a level raised and
// cleared before it is reported causes no callback. notifyLock_ is recursive because the callback
// may write a register and come back here on the same thread.
void Bridge::NotifyLine() {
  std::lock_guard<std::recursive_mutex> order(notifyLock_);
  bool line;
  std::function<void(bool)> callback;
  {
    std::lock_guard<std::mutex> hold(lock_);
    line = line_;
    if (lineReported_ == line) return;
    lineReported_ = line;
    callback = lineCallback_;
  }
  if (callback) callback(line);
}

// Callbacks run under notifyLock_, so once this returns no other thread is still inside the old
// one. A null function disconnects the line.
void Bridge::SetInterruptLine(std::function<void(bool asserted)> line) {
  std::lock_guard<std::recursive_mutex> order(notifyLock_);
  bool level;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lineCallback_ = line;
    level = line_;
    lineReported_ = level;
  }
  if (line) line(level);
}

bool Bridge::InterruptAsserted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return line_;
}

// Gives the register as stored, without hooks, bus reads or live GPIO input levels, unlike Read32.
uint32_t Bridge::Stored(uint32_t offset) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (offset == kIntStatus) return status_;
  return regs_.at(offset / 4);
}

void Bridge::SetBoardId(uint8_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  boardId_ = id;
}

void Bridge::SetGpioInputSource(int line, std::function<bool()> level) {
  std::lock_guard<std::mutex> hold(lock_);
  inputSources_.at(line) = std::move(level);
}

// The listener is called once straight away, so it starts from the current levels instead of
// waiting for a change.
void Bridge::AddGpioListener(std::function<void(uint8_t outputLatch, uint8_t inputs)> listener) {
  uint8_t latch, inputs;
  {
    std::lock_guard<std::mutex> hold(lock_);
    gpioListeners_.push_back(listener);
    latch = static_cast<uint8_t>(regs_[kGpio / 4] >> kGpioShift);
    inputs = static_cast<uint8_t>(regs_[kGpioControl / 4]);
  }
  listener(latch, inputs);
}

void Bridge::AddWriteObserver(std::function<void(uint32_t offset, uint32_t value)> observer) {
  std::lock_guard<std::mutex> hold(lock_);
  // The list is replaced, not extended in place, since a Write in progress may still be walking
  // the old one.
  auto observers = std::make_shared<WriteObservers>(*writeObservers_);
  observers->push_back(std::move(observer));
  writeObservers_ = std::move(observers);
}

void Bridge::SetPresent(bool present) {
  std::lock_guard<std::mutex> hold(lock_);
  present_ = present;
}

// Takes effect on the stored value at once as well as on later writes; a mask of 0 frees the bits
// again.
void Bridge::SetStuckBits(uint32_t offset, uint32_t mask, uint32_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t slot = offset / 4;
  stuckMask_.at(slot) = mask;
  stuckValue_.at(slot) = value & mask;
  regs_[slot] = (regs_[slot] & ~mask) | (value & mask);
}

}  // namespace SimBoard
