/*
 * Collects bitmap pixels arriving one per register write and turns full fields into compressed
 * code in a memory buffer. The bridge's write observer feeds OnWrite, which gathers words while
 * the transfer is on; the word that completes a field leads to FieldDone, which converts and
 * compresses it, pairs it with the preceding field if needed, and delivers code and report. A read
 * hook answers readiness through WindowState. The mutex guards the collected words and the
 * results, and is not held while the codec compresses.
 */
#include "Board/StillTransfer.h"

#include <algorithm>

#include "Board/CodeDma.h"
#include "Board/CodeFragments.h"
#include "Board/LumoBoard.h"
#include "Kernel/PhysicalMemory.h"

namespace SimBoard {

namespace {

constexpr uint32_t kCount10 = 0x3FF;
constexpr uint32_t kDriverOwned = 0x00000001;
constexpr uint32_t kLengthMask = 0x003FFFFF;

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Studio-range BT.601 as the front end uses it, in 1/1024 steps.
void FromRgb(uint32_t word, uint8_t* s) {
  const int b = word & 0xFF, g = (word >> 8) & 0xFF, r = (word >> 16) & 0xFF;
  // Black gives 16 and white (879 * 255 + 512) >> 10 = 219, plus 16 = 235. The weights of each
  // chroma row add up to zero, so greys give exactly 128.
  s[0] = Clamp(((263 * r + 516 * g + 100 * b + 512) >> 10) + 16);
  s[1] = Clamp(((-152 * r - 298 * g + 450 * b + 512) >> 10) + 128);
  s[2] = Clamp(((450 * r - 377 * g - 73 * b + 512) >> 10) + 128);
}

}  // namespace

StillTransfer::StillTransfer(LumoBoard& board, CodecCore& codec) : board_(board), codec_(codec) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  board_.GetBridge().AddWriteObserver([this, alive](uint32_t offset, uint32_t value) {
    // Every register write comes here: the others are passed over before anything is locked.
    if (offset != kSystemControl && (offset < kWindow || offset >= kWindowEnd)) return;
    auto a = alive.lock();
    if (a && *a) OnWrite(offset, value);
  });
  board_.GetBridge().SetReadHook(kWindow, [this, alive] {
    auto a = alive.lock();
    // Once the object is gone the window reads as busy.
    return a && *a ? WindowState() : kBusy;
  });
}

StillTransfer::~StillTransfer() { *alive_ = false; }

void StillTransfer::SetSilent(bool silent) {
  std::lock_guard<std::mutex> hold(lock_);
  silent_ = silent;
}

uint32_t StillTransfer::Pictures() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pictures_;
}

std::string StillTransfer::LastFailure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastFailure_;
}

CodeReport StillTransfer::LastReport() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastReport_;
}

uint32_t StillTransfer::WindowState() const {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (silent_) return kBusy;
  }
  return codec_.CompressMissingStep() ? kBusy : 0;
}

void StillTransfer::OnWrite(uint32_t offset, uint32_t value) {
  Bridge& bridge = board_.GetBridge();
  std::vector<uint32_t> field;
  int width = 0, lines = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (offset == kSystemControl) {
      const bool on = (value & kTransferField) == kTransferOn;
      // Only the change from off to on starts a field; writing the on value again keeps the words
      // gathered so far.
      if (on && !on_) words_.clear();
      on_ = on;
      return;
    }
    if (!on_) return;  // a window word: the observer lets only those and the control through
    width = static_cast<int>(bridge.Stored(kHActive) & kCount10);
    lines = static_cast<int>(bridge.Stored(kVActive) & kCount10);
    const size_t full = static_cast<size_t>(width) * lines;
    if (full == 0 || words_.size() >= full) return;
    words_.push_back(value);
    if (words_.size() < full) return;
    // Copied, not moved: words_ stays full, so the size test above drops further words until the
    // window is turned on anew.
    field = words_;
  }
  // Called after the lock is released, because FieldDone takes the same non-recursive mutex.
  FieldDone(std::move(field), width, lines);
}

void StillTransfer::FieldDone(std::vector<uint32_t> words, int width, int lines) {
  Bridge& bridge = board_.GetBridge();
  CodecPicture picture{width, lines, 3, std::vector<uint8_t>(words.size() * 3)};
  for (size_t i = 0; i < words.size(); ++i) FromRgb(words[i], &picture.Samples[i * 3]);
  CodeReport report;
  std::vector<uint8_t> code;
  const char* missing = codec_.CompressMissingStep();
  if (!missing) code = codec_.CompressField(picture, &report);

  std::lock_guard<std::mutex> hold(lock_);
  lastReport_ = report;
  if (missing || code.empty()) {
    lastFailure_ = missing ? missing : report.Failure;
    // Also forgets a waiting first field, so the next good field begins a new pair instead of
    // completing a broken one.
    firstField_.clear();
    return;
  }
  const bool oneField = bridge.Stored(CodeDma::kJpegMode) & CodeDma::kOneFieldPerBuffer;
  if (!oneField && firstField_.empty()) {
    firstField_ = std::move(code);
    return;
  }
  std::vector<uint8_t> all = std::move(firstField_);
  firstField_.clear();
  all.insert(all.end(), code.begin(), code.end());
  const uint32_t table = bridge.Stored(CodeDma::kCodeBase);
  uint32_t entry = 0;
  // A set bit 0 marks an entry already handed to the driver. The code is then discarded, both
  // fields of a pair included.
  if (!Machine::DmaRead(table, &entry, sizeof entry) || (entry & kDriverOwned)) {
    lastFailure_ = "no buffer in slot 0";
    return;
  }
  const uint32_t written = WriteToFragments(entry, all);
  // The third report, for 0x1000 bytes, is 2 << 24 | 0x2000 | 1 = 0x02002001. The count wraps to 0
  // after 255.
  const uint32_t finished = (frameCount_++ & 0xFF) << 24 | (written & kLengthMask) << 1 | kDriverOwned;
  // Written after the code, so whoever sees bit 0 set finds the buffer filled.
  Machine::DmaWrite(table, &finished, sizeof finished);
  ++pictures_;
}

}  // namespace SimBoard
