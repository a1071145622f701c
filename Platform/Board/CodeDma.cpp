/*
 * Moves coded live fields from the codec into the driver's buffers, one step per field of the
 * input. OnField works out the direction from the stored registers, keeps the run and
 * field-pairing state, and calls Transfer when a captured frame ends. Transfer reads the slot's
 * entry, checks the windows, has the codec code the picture, writes the code through the fragment
 * chain and last turns the entry into a report. lock_ guards the counters and the slot, and is
 * released before coding, memory access and the interrupt.
 */
#include "Board/CodeDma.h"

#include <time.h>

#include <algorithm>
#include <vector>

#include "Board/CodeFragments.h"
#include "Board/LumoBoard.h"
#include "Board/TestPattern.h"
#include "Kernel/PhysicalMemory.h"
#include "Win/Verifier.h"

namespace SimBoard {

namespace {

constexpr uint32_t kDriverOwned = 0x00000001;
// Twenty-two bits: shifted left by one, a length ends at bit 22 and cannot run into the frame
// count at bit 24.
constexpr uint32_t kLengthMask = 0x003FFFFF;
constexpr int kFieldLines525 = 262;  // whole lines of a field
constexpr int kFieldLines625 = 312;

// Counts only the time the calling thread spends on a CPU, so waiting and preemption do not
// inflate the coding time.
uint64_t ThreadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

CodeDma::CodeDma(LumoBoard& board, CodecCore& codec) : board_(board), codec_(codec) {
  // The callbacks hold the flag weakly: one that comes after destruction finds it false or gone
  // and returns before touching a member.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  board_.Fields().AddListener([this, alive](uint64_t field) {
    auto a = alive.lock();
    if (a && *a) OnField(field);
  });
  // A process stopped and started again between two fields is a new run, from slot 0.
  board_.GetBridge().AddWriteObserver([this, alive](uint32_t offset, uint32_t value) {
    // Both process bits must be set to count as running, so a stored 0x20 goes on to the reset
    // below while 0x21 returns here.
    if (offset != kJpegProcess || (value & kProcessRunning) == kProcessRunning) return;
    auto a = alive.lock();
    if (!a || !*a) return;
    std::lock_guard<std::mutex> hold(lock_);
    // OnField looks at the registers once per field and would miss a short stop; with this cleared
    // it takes its start branch again.
    wasRunning_ = false;
  });
}

CodeDma::~CodeDma() { *alive_ = false; }

void CodeDma::SetTransferStalled(bool stalled) {
  std::lock_guard<std::mutex> hold(lock_);
  stalled_ = stalled;
}

uint32_t CodeDma::Transfers() const {
  std::lock_guard<std::mutex> hold(lock_);
  return transfers_;
}

uint32_t CodeDma::Lost() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lost_;
}

uint32_t CodeDma::CodingFailures() const {
  std::lock_guard<std::mutex> hold(lock_);
  return codingFailures_;
}

std::string CodeDma::LastCodingFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastFailure_;
}

uint32_t CodeDma::FrameCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frameCount_ & 0xFF;
}

int CodeDma::Slot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slot_;
}

void CodeDma::SetFrameCount(uint32_t count) {
  std::lock_guard<std::mutex> hold(lock_);
  frameCount_ = count;
}

std::string CodeDma::WindowFault() {
  const VideoWindow coding = board_.CodingWindow();
  if (!coding.Programmed()) return "coding window not programmed";
  const std::optional<VideoWindow> decoder = board_.DecoderWindow();
  // With no decoder window to compare against, the height and fit checks are skipped and the
  // window passes.
  if (!decoder) return {};
  const auto size = [](const VideoWindow& w) { return std::to_string(w.Width) + " x " + std::to_string(w.Height); };
  const bool lines525 = board_.Fields().Lines() == LineSystem::Lines525;
  // A window of 288 lines passes on a 625-line input (312) but fails on a 525-line one (262).
  if (decoder->Height > (lines525 ? kFieldLines525 : kFieldLines625))
    return "decoder window " + size(*decoder) + " taller than a field of the " + (lines525 ? "525" : "625") +
           "-line input";
  if (!coding.FitsIn(*decoder)) return "coding window " + size(coding) + " does not fit the decoder's " + size(*decoder);
  return {};
}

void CodeDma::ReportCodingFailure(uint64_t field, const std::string& why) {
  bool first = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++codingFailures_;
    lastFailure_ = why;
    // Every failure is counted, but only the first since the last start reaches the verifier, and
    // that call is made after the lock is released.
    first = !failedThisRun_;
    failedThisRun_ = true;
  }
  if (first) Verifier::Fail("code DMA: field %llu not coded: %s", static_cast<unsigned long long>(field), why.c_str());
}

CodeDma::Direction CodeDma::CurrentDirection() const {
  Bridge& bridge = board_.GetBridge();
  const uint32_t mode = bridge.Stored(kJpegMode);
  if ((bridge.Stored(kJpegProcess) & kProcessRunning) != kProcessRunning || !(mode & kGoEnable))
    return Direction::Idle;
  // With the process running, mode 0x60000020 is Capture, 0x40000020 is Play and 0x20000020 is
  // MemoryCodec.
  if (!(mode & kLiveVideo)) return Direction::MemoryCodec;
  return (mode & kCodeToMemory) ? Direction::Capture : Direction::Play;
}

void CodeDma::OnField(uint64_t field) {
  const Direction direction = CurrentDirection();
  const bool running = direction != Direction::Idle;
  bool endsFrame = false;
  bool stalled = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running && !wasRunning_) {
      // A start begins at slot 0 with the next field.
      slot_ = 0;
      secondField_ = false;
      failedThisRun_ = false;
    }
    // Stored before the early return, so that a stopped field is remembered and the next running
    // one counts as a start.
    wasRunning_ = running;
    if (!running) return;
    stalled = stalled_;
    const bool oneField = board_.GetBridge().Stored(kJpegMode) & kOneFieldPerBuffer;
    // With two fields per buffer, the first field after a start leaves endsFrame false and sets
    // secondField_; the second ends the frame and clears it.
    endsFrame = oneField || secondField_;
    secondField_ = !oneField && !secondField_;
  }
  // Playback is the play engine's, which raises its fields' interrupts once it has moved on.
  if (direction == Direction::Play) return;
  // The memory codec takes its pictures from memory: nothing is coded here.
  if (direction == Direction::Capture && endsFrame && !stalled) Transfer(field);
  // Raised after Transfer, so the handler finds the report already in memory; stalled, lost and
  // uncoded frames get here too.
  board_.GetBridge().RaiseInterrupt(Bridge::kIntGirq1);
}

void CodeDma::Transfer(uint64_t field) {
  const uint32_t table = board_.GetBridge().Stored(kCodeBase);
  int slot;
  uint32_t count;
  {
    std::lock_guard<std::mutex> hold(lock_);
    slot = slot_;
    // Taken before the entry is looked at, so a frame that delivers nothing leaves a gap: reports
    // numbered 5 and 7 mean one frame went missing between them.
    count = frameCount_++ & 0xFF;
  }
  const uint32_t at = table + slot * 4;
  uint32_t entry = 0;
  if (!Machine::DmaRead(at, &entry, sizeof entry)) return;
  if (entry & kDriverOwned) {
    std::lock_guard<std::mutex> hold(lock_);
    ++lost_;
    return;
  }
  std::string fault = WindowFault();
  CodeReport coding;
  std::vector<uint8_t> coded;
  if (fault.empty()) {
    const uint64_t before = ThreadCpuNanoseconds();
    coded = codec_.CodeLiveField(TestPattern::Field(field), &coding);
    codingCpuNs_ += ThreadCpuNanoseconds() - before;
  }
  if (fault.empty() && coded.empty()) fault = coding.Failure;
  if (!fault.empty()) {
    ReportCodingFailure(field, fault);
    // The entry and slot_ stay as they were, so the next frame tries the same buffer again.
    return;
  }
  const uint32_t length = WriteToFragments(entry, coded);
  // Count 3 and length 0x1000 give 0x03002001. The length is what fitted in the buffer, which can
  // be less than was coded.
  const uint32_t report = count << 24 | (length & kLengthMask) << 1 | kDriverOwned;
  // Written after the data, because an odd entry tells the driver that the buffer is finished.
  Machine::DmaWrite(at, &report, sizeof report);
  std::lock_guard<std::mutex> hold(lock_);
  ++transfers_;
  slot_ = (slot_ + 1) % kSlots;
}

}  // namespace SimBoard
