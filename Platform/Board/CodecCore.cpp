/*
 * Runs the JPEG coder on the codec memory, as far as the chip's state allows. Live fields enter
 * through CodeLiveField, which asks CompressMissingStep first; CompressField and DecompressField
 * themselves refuse only in reset or sleep. The public checks take lock_ and call the chip's
 * MissingStepLocked while holding it, so that method must not lock again.
 */
#include "Board/CodecCore.h"

namespace SimBoard {

std::vector<uint8_t> CodecCore::CompressField(const CodecPicture& picture, CodeReport* report) {
  std::array<uint8_t, kCodecMemorySize> memory;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (reset_ || asleep_) {
      if (report) *report = CodeReport{false, reset_ ? "codec held in reset" : "codec asleep"};
      return {};
    }
    // Coding works on a copy, so the lock is not held meanwhile and later changes to the memory do
    // not reach this field.
    memory = memory_;
  }
  return JpegCoder::Compress(memory.data(), sofIndex_, picture, report);
}

std::vector<uint8_t> CodecCore::CodeLiveField(const CodecPicture& picture, CodeReport* report) {
  // The check releases the lock before CompressField takes it again, which is why reset and sleep
  // are tested there once more.
  if (const char* missing = CompressMissingStep()) {
    if (report) *report = CodeReport{false, missing};
    return {};
  }
  return CompressField(picture, report);
}

const char* CodecCore::CompressMissingStep() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (reset_) return "codec held in reset";
  if (asleep_) return "codec asleep";
  if (!started_) return "codec not started";
  if (!(memory_[CodecIndex::kMode] & kModeCompress)) return "mode register not set for compression";
  return MissingStepLocked();
}

std::vector<uint8_t> CodecCore::CompressField(const uint8_t* samples, int width, int height, int components,
                                              CodeReport* report) {
  return CompressField(CodecPicture::FromSamples(samples, width, height, components), report);
}

const char* CodecCore::MissingPlayStep() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (reset_) return "codec held in reset";
  if (asleep_) return "codec asleep";
  // The same mode bit that compression needs set must be clear here. started_ is left to
  // DecodeMissingStep.
  if (memory_[CodecIndex::kMode] & kModeCompress) return "mode register set for compression";
  return MissingStepLocked();
}

std::optional<CodecPicture> CodecCore::DecompressField(const uint8_t* stream, size_t length, DecodeReport* report) {
  std::array<uint8_t, kCodecMemorySize> memory;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (reset_ || asleep_) {
      if (report) *report = DecodeReport{false, reset_ ? "codec held in reset" : "codec asleep"};
      return std::nullopt;
    }
    memory = memory_;
  }
  return JpegCoder::Decompress(memory.data(), stream, length, report);
}

const char* CodecCore::DecodeMissingStep() const {
  if (const char* missing = MissingPlayStep()) return missing;
  // Locked only after MissingPlayStep has returned, as that takes the same non-recursive lock.
  std::lock_guard<std::mutex> hold(lock_);
  return started_ ? nullptr : "codec not started";
}

uint8_t CodecCore::Memory(uint16_t index) const {
  std::lock_guard<std::mutex> hold(lock_);
  // An index beyond the codec memory throws std::out_of_range.
  return memory_.at(index);
}

std::array<uint8_t, kCodecMemorySize> CodecCore::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return memory_;
}

bool CodecCore::InReset() const {
  std::lock_guard<std::mutex> hold(lock_);
  return reset_;
}

bool CodecCore::Asleep() const {
  std::lock_guard<std::mutex> hold(lock_);
  return asleep_;
}

std::optional<bool> CodecCore::Driven(uint8_t latch, uint8_t inputs, int line) {
  if (inputs & (1u << line)) return std::nullopt;
  return (latch >> line) & 1;
}

}  // namespace SimBoard
