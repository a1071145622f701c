// The stereo audio codec of VPX-decoder boards, guest device 4.
//
// Guest registers: 0 the sample FIFO (reads give captured samples, writes take samples to
// play), 1 control (bit 2 play, bit 3 stereo, bit 4 16-bit, bit 5 running; before the first
// write bit 7 tells the codec variant: 1 for variant A), 2 the indirect access to the 32 codec
// registers (bits 0-4 number, bit 6 busy, bit 7 read), 3 and 4 the indirect data (high, low;
// plain storage otherwise, which is what the driver's probe sees), 5 and 6 the sample counter
// (low, high), a byte position in the codec's 32 KiB sample ring that runs while the codec does.
// A register 28 write with the ring-restart bit (0x0800, in the driver's start pulses) puts the
// counter back to 0 and empties the ring.
//
// In playback the ring holds what was fed and not yet played; feeding more than the ring holds
// overwrites samples before they are played, which breaks a platform rule once a stream.
//
// The input is a tone: a sine at kLeftHz on the left channel and kRightHz on the right, at the
// rate in codec register 17. 16-bit samples leave the FIFO high byte first. A variant-B codec in
// 16-bit stereo sends the right sample as a G.711 mu-law code in its high byte (low byte 0), and
// a variant-A codec sends one stray byte first after a register 28 write while it captures.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Board/GuestBus.h"
#include "Board/WriteLog.h"
#include "Kernel/MachineClock.h"

namespace SimBoard {

class LumoBoard;

class AudioCodec : public GuestDevice {
 public:
  static constexpr int kDevice = 4;
  static constexpr int kRegisters = 32;
  static constexpr uint32_t kRingSize = 32768;
  // Guest registers.
  static constexpr uint8_t kFifo = 0;
  static constexpr uint8_t kControl = 1;
  static constexpr uint8_t kAccess = 2;
  static constexpr uint8_t kDataHigh = 3;
  static constexpr uint8_t kDataLow = 4;
  static constexpr uint8_t kCounterLow = 5;
  static constexpr uint8_t kCounterHigh = 6;
  // Control bits.
  static constexpr uint8_t kPlay = 0x04;
  static constexpr uint8_t kStereo = 0x08;
  static constexpr uint8_t k16Bit = 0x10;
  static constexpr uint8_t kRunning = 0x20;
  static constexpr uint8_t kVariantABit = 0x80;
  // Access bits.
  static constexpr uint8_t kNumberMask = 0x1F;
  static constexpr uint8_t kBusy = 0x40;
  static constexpr uint8_t kRead = 0x80;
  // Codec registers with a meaning of their own here.
  static constexpr int kRateRegister = 17;
  static constexpr int kPulseRegister = 28;
  static constexpr uint16_t kRingRestart = 0x0800;  // in a register 28 write
  static constexpr uint32_t kDefaultBusyReads = 2;
  static constexpr uint32_t kBusyForever = UINT32_MAX;

  static constexpr double kLeftHz = 1000.0;
  static constexpr double kRightHz = 1500.0;
  static constexpr double kAmplitude = 0.5;  // of full scale

  enum class Variant { A, B };

  AudioCodec();
  ~AudioCodec();
  AudioCodec(const AudioCodec&) = delete;
  AudioCodec& operator=(const AudioCodec&) = delete;

  // Guest device 4 of the board; the codec leaves the bus when it goes.
  void AttachTo(LumoBoard& board);

  bool GuestRead(uint8_t reg, uint8_t& value) override;
  bool GuestWrite(uint8_t reg, uint8_t value) override;

  // --- switches ---
  // An absent codec answers no guest cycle.
  void SetPresent(bool present) { present_ = present; }
  // Which of the two codec variants the board carries (A unless set).
  void SetVariant(Variant variant);
  // Reads of the access register that still show the busy bit after an access starts.
  void SetBusyReads(uint32_t reads);
  // A codec register that reads back `value` whatever is written to it.
  void SetStuckRegister(int number, uint16_t value);
  // The next `count` control writes are lost.
  void DropControlWrites(int count);

  // --- test side ---
  uint16_t Register(int number) const;
  uint8_t Control() const;
  bool Running() const;
  // Every codec register write, in order (Where = register number, Width 2).
  const WriteLog& RegisterWrites() const { return registerWrites_; }
  // Every guest write with the low four bits of the bridge's guest timing register (0x12C)
  // when it happened.
  struct GuestWriteRecord {
    Machine::Time Time;
    uint8_t Register;
    uint8_t Value;
    uint8_t Timing;
  };
  std::vector<GuestWriteRecord> GuestWrites() const;
  // Bytes written to the FIFO, as they arrived.
  std::vector<uint8_t> Played() const;
  // Bytes the playback ring holds now (fed, not yet played; never below 0).
  uint64_t RingFill() const;
  // The tone's sample of a channel (0 left, 1 right) at a frame index.
  static int16_t ToneSample(uint64_t frame, int channel, uint32_t rate);
  // G.711 mu-law code of a linear 16-bit sample.
  static uint8_t MuLawCode(int16_t sample);

 private:
  uint8_t NextCaptureByteLocked();
  uint16_t CounterLocked() const;
  uint64_t CountedLocked() const;  // bytes the counter has run since the ring restarted
  void FeedLocked();               // a playback byte into the ring
  uint64_t BytesPerSecondLocked() const;
  void WriteControlLocked(uint8_t value);
  void StartAccessLocked(uint8_t value);
  bool BusyLocked();

  LumoBoard* board_ = nullptr;
  std::atomic<bool> present_{true};

  mutable std::mutex lock_;
  Variant variant_ = Variant::A;
  std::array<uint16_t, kRegisters> registers_{};
  std::array<bool, kRegisters> stuck_{};
  std::array<uint16_t, kRegisters> stuckValue_{};
  uint8_t control_ = 0;
  bool controlWritten_ = false;
  uint8_t access_ = 0;
  uint8_t dataHigh_ = 0;
  uint8_t dataLow_ = 0;
  uint32_t busyReads_ = kDefaultBusyReads;
  uint32_t busyLeft_ = 0;
  int dropControlWrites_ = 0;
  // The sample counter: bytes counted up to runningSince_, then on at the codec's byte rate.
  uint64_t counted_ = 0;
  Machine::Time runningSince_ = 0;
  // Capture stream position: the frame and the byte inside it next to leave the FIFO.
  uint64_t captureFrame_ = 0;
  uint32_t captureByte_ = 0;
  bool strayByte_ = false;
  std::vector<uint8_t> played_;
  uint64_t fed_ = 0;            // playback bytes fed since the ring restarted
  bool overrunReported_ = false;
  std::vector<GuestWriteRecord> guestWrites_;
  WriteLog registerWrites_;
};

}  // namespace SimBoard
