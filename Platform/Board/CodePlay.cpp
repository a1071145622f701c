/*
 * Plays the driver's code buffers onto the video output, one step per field. OnField checks the
 * registers, resets the walk when a run begins, lets Advance take the next slot at a buffer
 * boundary, then puts out the picture for the current half and raises the interrupt. Advance hands
 * back the slot shown until then, and Decode turns the new buffer into up to two pictures. lock_
 * guards this state but is not held while slots are read or code is decoded.
 */
#include "Board/CodePlay.h"

#include <algorithm>

#include "Board/CodeFragments.h"
#include "Board/LumoBoard.h"
#include "Kernel/PhysicalMemory.h"
#include "Win/Verifier.h"

namespace SimBoard {

namespace {

constexpr uint32_t kDriverOwned = 0x00000001;

// Where a second JPEG starts after the first one's EOI, or 0 when there is none. Inside the
// entropy-coded data 0xFF is always followed by 0x00 or a restart marker, so the first FF D9 is
// the end of the first field; fill bytes (FF) may stand between it and the next SOI, as a
// marker may always be preceded by them.
size_t SecondField(const std::vector<uint8_t>& code) {
  // The bound leaves room for an EOI and the two bytes of an SOI after it.
  for (size_t i = 0; i + 3 < code.size(); ++i) {
    if (code[i] != 0xFF || code[i + 1] != 0xD9) continue;
    // Stops on the last FF before the marker code: for FF D9 FF FF D8 it moves from 2 to 3, and 3
    // is returned.
    size_t next = i + 2;
    while (next + 1 < code.size() && code[next] == 0xFF && code[next + 1] == 0xFF) ++next;
    // The first EOI decides; padding after it gives 0, which can never be a real start because an
    // EOI comes before it.
    return next + 1 < code.size() && code[next] == 0xFF && code[next + 1] == 0xD8 ? next : 0;
  }
  return 0;
}

}  // namespace

CodePlay::CodePlay(LumoBoard& board, CodecCore& codec, VideoOutput& output)
    : board_(board), codec_(codec), output_(output) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  board_.Fields().AddListener([this, alive](uint64_t field) {
    auto a = alive.lock();
    if (a && *a) OnField(field);
  });
  // Only the process bits start the process; the go-enable of 0x100 comes and goes per field.
  board_.GetBridge().AddWriteObserver([this, alive](uint32_t offset, uint32_t value) {
    if (offset != CodeDma::kJpegProcess) return;
    auto a = alive.lock();
    if (!a || !*a) return;
    const bool started = (value & CodeDma::kProcessRunning) == CodeDma::kProcessRunning;
    std::lock_guard<std::mutex> hold(lock_);
    // Only a change from stopped to started counts. Writes of 0x21, 0 and 0x21 between two fields
    // set the flag, though OnField sees a running process both times.
    if (started && !processStartedAtLastWrite_) restartedSinceField_ = true;
    processStartedAtLastWrite_ = started;
  });
}

CodePlay::~CodePlay() { *alive_ = false; }

uint32_t CodePlay::Taken() const {
  std::lock_guard<std::mutex> hold(lock_);
  return taken_;
}

uint32_t CodePlay::Repeats() const {
  std::lock_guard<std::mutex> hold(lock_);
  return repeats_;
}

int CodePlay::Slot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slot_;
}

uint32_t CodePlay::Undecodable() const {
  std::lock_guard<std::mutex> hold(lock_);
  return undecodable_;
}

std::shared_ptr<const CodecPicture> CodePlay::Showing() const {
  std::lock_guard<std::mutex> hold(lock_);
  return showing_;
}

bool CodePlay::Running() const {
  Bridge& bridge = board_.GetBridge();
  const uint32_t mode = bridge.Stored(CodeDma::kJpegMode);
  // Both bits are compared together, so capture, which has the live bit set too, does not pass as
  // playback.
  const uint32_t direction = mode & (CodeDma::kLiveVideo | CodeDma::kCodeToMemory);
  return (bridge.Stored(CodeDma::kJpegProcess) & CodeDma::kProcessRunning) == CodeDma::kProcessRunning &&
         (mode & CodeDma::kGoEnable) && direction == CodeDma::kLiveVideo;
}

void CodePlay::OnField(uint64_t field) {
  const bool running = Running();
  bool boundary = false;
  bool oneField = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (running && (!wasRunning_ || restartedSinceField_)) {
      // A start begins at slot 0 with the next field.
      slot_ = -1;
      half_ = 0;
      failedThisRun_ = false;
      // Without this, a new run whose slot 0 holds no buffer yet would show the last run's
      // picture.
      pictures_[0] = pictures_[1] = nullptr;
    }
    wasRunning_ = running;
    restartedSinceField_ = false;
    if (!running) {
      showing_ = nullptr;
      return;
    }
    oneField = board_.GetBridge().Stored(CodeDma::kJpegMode) & CodeDma::kOneFieldPerBuffer;
    boundary = oneField || half_ == 0;
  }
  // Called without the lock, since Advance and Decode take lock_ themselves and it is not
  // recursive.
  const bool taken = boundary && Advance(field);
  {
    std::lock_guard<std::mutex> hold(lock_);
    const int half = oneField ? 0 : half_;
    // A buffer with one JPEG has no second picture, so the first is shown for both halves.
    showing_ = pictures_[half] ? pictures_[half] : pictures_[0];
    // The fourth value is true whenever this field took no new buffer, which includes the second
    // field of a frame.
    output_.Put(OutputField{field, slot_, entry_, !taken, showing_});
    if (!oneField) half_ ^= 1;
  }
  board_.GetBridge().RaiseInterrupt(Bridge::kIntGirq1);
}

bool CodePlay::Advance(uint64_t field) {
  const uint32_t table = board_.GetBridge().Stored(CodeDma::kCodeBase);
  int shown;
  {
    std::lock_guard<std::mutex> hold(lock_);
    shown = slot_;
  }
  const int next = shown < 0 ? 0 : (shown + 1) % CodeDma::kSlots;
  uint32_t entry = 0;
  if (!Machine::DmaRead(table + next * 4, &entry, sizeof entry)) return false;
  // Checked before the shown slot is given up: without a new buffer the engine keeps the one it
  // has.
  if (entry & kDriverOwned) {
    std::lock_guard<std::mutex> hold(lock_);
    ++repeats_;
    return false;
  }
  if (shown >= 0) {
    uint32_t report;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // frameCount_ is not reset by a new start, and the report carries no length: the first is
      // 0x00000001, the second 0x01000001.
      report = (frameCount_++ & 0xFF) << 24 | kDriverOwned;
    }
    Machine::DmaWrite(table + shown * 4, &report, sizeof report);
  }
  Decode(field, entry);
  std::lock_guard<std::mutex> hold(lock_);
  slot_ = next;
  entry_ = entry;
  ++taken_;
  return true;
}

void CodePlay::Decode(uint64_t field, uint32_t entry) {
  std::shared_ptr<const CodecPicture> pictures[2];
  // The buffer is used up even so: Advance still moves to its slot, and the output gets no
  // picture.
  if (const char* missing = codec_.MissingPlayStep()) {
    bool first = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++undecodable_;
      first = !failedThisRun_;
      failedThisRun_ = true;
      pictures_[0] = pictures_[1] = nullptr;
    }
    if (first) Verifier::Fail("play engine: field %llu not decoded: %s", static_cast<unsigned long long>(field), missing);
    return;
  }
  const std::vector<uint8_t> code = ReadFragments(entry, kMaxCode);
  const size_t second = SecondField(code);
  // A second start at 0x3000 in 0x5000 bytes gives fields of 0x3000 and 0x2000 bytes; with none,
  // the whole buffer is the first field.
  const size_t firstLength = second ? second : code.size();
  if (auto p = codec_.DecompressField(code.data(), firstLength)) pictures[0] = std::make_shared<CodecPicture>(std::move(*p));
  if (second)
    if (auto p = codec_.DecompressField(code.data() + second, code.size() - second))
      pictures[1] = std::make_shared<CodecPicture>(std::move(*p));
  std::lock_guard<std::mutex> hold(lock_);
  // A bad second field alone is not counted; OnField then shows the first picture in its place.
  if (!pictures[0]) ++undecodable_;  // what user mode wrote is no JPEG
  pictures_[0] = pictures[0];
  pictures_[1] = pictures[1];
}

}  // namespace SimBoard
