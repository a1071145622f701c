/*
 * Simulates an audio codec behind a few byte registers. GuestRead and GuestWrite take lock_ and
 * pass the work to helpers ending in Locked, which expect it to be held. Nothing runs in the
 * background: the sample counter is worked out from Machine::Peek and the byte rate whenever it is
 * needed. Playback bytes are counted against it to notice an overrun, and captured bytes are
 * computed from a tone as the FIFO is read.
 */
#include "Board/AudioCodec.h"

#include <cmath>

#include "Board/LumoBoard.h"
#include "Win/Verifier.h"

namespace SimBoard {

namespace {
constexpr uint8_t kStrayByte = 0x5A;
constexpr uint32_t kFallbackRate = 44100;  // while register 17 holds no rate yet
constexpr uint8_t kTimingMask = 0x0F;
}  // namespace

AudioCodec::AudioCodec() = default;

AudioCodec::~AudioCodec() {
  if (board_) board_->Guest().Detach(kDevice);
}

void AudioCodec::AttachTo(LumoBoard& board) {
  board_ = &board;
  board.Guest().Attach(kDevice, this);
}

void AudioCodec::SetVariant(Variant variant) {
  std::lock_guard<std::mutex> hold(lock_);
  variant_ = variant;
}

void AudioCodec::SetBusyReads(uint32_t reads) {
  std::lock_guard<std::mutex> hold(lock_);
  busyReads_ = reads;
}

// Numbers outside 0-31 throw. Only codec reads see the stuck value; writes still land in
// registers_, so Register() and the sample rate follow what was written.
void AudioCodec::SetStuckRegister(int number, uint16_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  stuck_.at(number) = true;
  stuckValue_.at(number) = value;
}

void AudioCodec::DropControlWrites(int count) {
  std::lock_guard<std::mutex> hold(lock_);
  dropControlWrites_ = count;
}

uint16_t AudioCodec::Register(int number) const {
  std::lock_guard<std::mutex> hold(lock_);
  return registers_.at(number);
}

uint8_t AudioCodec::Control() const {
  std::lock_guard<std::mutex> hold(lock_);
  return control_;
}

bool AudioCodec::Running() const { return (Control() & kRunning) != 0; }

std::vector<AudioCodec::GuestWriteRecord> AudioCodec::GuestWrites() const {
  std::lock_guard<std::mutex> hold(lock_);
  return guestWrites_;
}

std::vector<uint8_t> AudioCodec::Played() const {
  std::lock_guard<std::mutex> hold(lock_);
  return played_;
}

int16_t AudioCodec::ToneSample(uint64_t frame, int channel, uint32_t rate) {
  const double hz = channel == 0 ? kLeftHz : kRightHz;
  // At 48000 Hz, frame 12 of the left channel is a quarter turn, giving the peak of about 16384.
  // The fallback avoids a division by zero.
  const double phase = 2.0 * M_PI * hz * static_cast<double>(frame) / static_cast<double>(rate ? rate : kFallbackRate);
  return static_cast<int16_t>(std::lround(kAmplitude * 32767.0 * std::sin(phase)));
}

// Clipping keeps the biased magnitude within 15 bits. Its highest set bit gives the exponent and
// the four bits below that the mantissa. For 1000, the biased 1132 has its top bit at 0x400:
// exponent 3, mantissa 1, and 0x31 inverted is 0xCE.
uint8_t AudioCodec::MuLawCode(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (sign) value = -value;
  if (value > kClip) value = kClip;
  value += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | exponent << 4 | mantissa));
}

bool AudioCodec::GuestRead(uint8_t reg, uint8_t& value) {
  if (!present_) return false;
  std::lock_guard<std::mutex> hold(lock_);
  switch (reg) {
    case kFifo:
      value = NextCaptureByteLocked();
      return true;
    case kControl:
      // Until the driver writes it, the register shows the variant.
      value = controlWritten_ ? control_ : (variant_ == Variant::A ? kVariantABit : 0);
      return true;
    case kAccess:
      value = BusyLocked() ? static_cast<uint8_t>(access_ | kBusy) : static_cast<uint8_t>(access_ & ~kBusy);
      return true;
    case kDataHigh:
      value = dataHigh_;
      return true;
    case kDataLow:
      value = dataLow_;
      return true;
    case kCounterLow:
      value = static_cast<uint8_t>(CounterLocked());
      return true;
    case kCounterHigh:
      value = static_cast<uint8_t>(CounterLocked() >> 8);
      return true;
    default:
      value = 0;
      return true;
  }
}

bool AudioCodec::GuestWrite(uint8_t reg, uint8_t value) {
  if (!present_) return false;
  // Stored takes the bridge's lock, so it is called before lock_ is held and the two do not nest.
  const uint8_t timing = board_ ? static_cast<uint8_t>(board_->GetBridge().Stored(Bridge::kGuestTiming) & kTimingMask) : 0;
  std::lock_guard<std::mutex> hold(lock_);
  guestWrites_.push_back({Machine::Peek(), reg, value, timing});
  switch (reg) {
    case kFifo:
      played_.push_back(value);
      if (control_ & kPlay) FeedLocked();
      break;
    case kControl:
      // A dropped write is still recorded in guestWrites_, but it does not set controlWritten_, so
      // register 1 can go on showing the variant.
      if (dropControlWrites_ > 0) {
        --dropControlWrites_;
        break;
      }
      WriteControlLocked(value);
      break;
    case kAccess:
      StartAccessLocked(value);
      break;
    case kDataHigh:
      dataHigh_ = value;
      break;
    case kDataLow:
      dataLow_ = value;
      break;
    default:
      break;
  }
  return true;
}

// The data bytes must be in place before a write access: 0xAC and 0x44, then 0x51 here, put 44100
// into register 17, and 0xD1 fetches it back. Without the busy bit the value is merely stored.
void AudioCodec::StartAccessLocked(uint8_t value) {
  access_ = value;
  if (!(value & kBusy)) return;
  const int number = value & kNumberMask;
  busyLeft_ = busyReads_;
  if (value & kRead) {
    const uint16_t held = stuck_[number] ? stuckValue_[number] : registers_[number];
    dataHigh_ = static_cast<uint8_t>(held >> 8);
    dataLow_ = static_cast<uint8_t>(held);
    return;
  }
  registers_[number] = static_cast<uint16_t>(dataHigh_ << 8 | dataLow_);
  registerWrites_.Add(static_cast<uint32_t>(number), 2, registers_[number]);
  if (number != kPulseRegister) return;
  if (variant_ == Variant::A && (control_ & (kRunning | kPlay)) == kRunning) strayByte_ = true;
  if (registers_[number] & kRingRestart) {
    counted_ = 0;
    runningSince_ = Machine::Peek();
    fed_ = 0;
    overrunReported_ = false;
  }
}

// With nothing played yet, 32768 bytes fit and the next one reports. overrunReported_ then keeps
// quiet until a ring restart.
void AudioCodec::FeedLocked() {
  ++fed_;
  const uint64_t played = CountedLocked();
  if (fed_ <= played + kRingSize || overrunReported_) return;
  overrunReported_ = true;
  Verifier::Fail("audio codec: sample ring overrun: %llu bytes fed, %llu played",
                 static_cast<unsigned long long>(fed_), static_cast<unsigned long long>(played));
}

// busyLeft_ is loaded when an access starts. With 2, two reads show busy and the third clears the
// bit in access_.
bool AudioCodec::BusyLocked() {
  if (!(access_ & kBusy)) return false;
  if (busyLeft_ == 0) {
    access_ &= static_cast<uint8_t>(~kBusy);
    return false;
  }
  if (busyLeft_ != kBusyForever) --busyLeft_;
  return true;
}

uint64_t AudioCodec::BytesPerSecondLocked() const {
  const uint64_t rate = registers_[kRateRegister] ? registers_[kRateRegister] : kFallbackRate;
  const uint64_t frameBytes = (control_ & kStereo ? 2u : 1u) * (control_ & k16Bit ? 2u : 1u);
  return rate * frameBytes;
}

// One second of 16-bit stereo at 44100 Hz counts 176400 bytes, which CounterLocked shows as 176400
// % 32768 = 12560.
uint64_t AudioCodec::CountedLocked() const {
  uint64_t bytes = counted_;
  if (control_ & kRunning)
    bytes += static_cast<uint64_t>(Machine::Peek() - runningSince_) * BytesPerSecondLocked() / Machine::kSecond;
  return bytes;
}

uint16_t AudioCodec::CounterLocked() const { return static_cast<uint16_t>(CountedLocked() % kRingSize); }

uint64_t AudioCodec::RingFill() const {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t played = CountedLocked();
  // The counter runs on even when nothing is fed, so played can pass fed_, and the unsigned
  // difference would wrap.
  return fed_ > played ? fed_ - played : 0;
}

void AudioCodec::WriteControlLocked(uint8_t value) {
  const bool wasRunning = (control_ & kRunning) != 0;
  const bool running = (value & kRunning) != 0;
  // The elapsed bytes are added before control_ changes, because the byte rate depends on its old
  // stereo and 16-bit bits.
  if (wasRunning && !running)
    counted_ += static_cast<uint64_t>(Machine::Peek() - runningSince_) * BytesPerSecondLocked() / Machine::kSecond;
  if (running && !wasRunning) runningSince_ = Machine::Peek();
  control_ = value;
  controlWritten_ = true;
}

uint8_t AudioCodec::NextCaptureByteLocked() {
  // The stray byte leaves captureFrame_ and captureByte_ alone, so the tone follows complete but
  // one byte late.
  if (strayByte_) {
    strayByte_ = false;
    return kStrayByte;
  }
  if (!(control_ & kRunning) || (control_ & kPlay)) return 0;
  const bool stereo = (control_ & kStereo) != 0;
  const bool wide = (control_ & k16Bit) != 0;
  const uint32_t sampleBytes = wide ? 2 : 1;
  const uint32_t frameBytes = sampleBytes * (stereo ? 2 : 1);
  const int channel = static_cast<int>(captureByte_ / sampleBytes);
  const int16_t sample = ToneSample(captureFrame_, channel, registers_[kRateRegister]);
  uint8_t value;
  if (!wide) {
    value = static_cast<uint8_t>((sample >> 8) + 128);  // 8-bit samples are unsigned
  } else if (stereo && channel == 1 && variant_ == Variant::B) {
    value = captureByte_ % 2 == 0 ? MuLawCode(sample) : 0;
  } else {
    value = captureByte_ % 2 == 0 ? static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8) : static_cast<uint8_t>(sample);
  }
  if (++captureByte_ == frameBytes) {
    captureByte_ = 0;
    ++captureFrame_;
  }
  return value;
}

}  // namespace SimBoard
