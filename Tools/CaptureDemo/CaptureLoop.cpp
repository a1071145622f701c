#include "CaptureLoop.h"

#include <algorithm>

namespace CaptureDemo {

namespace {

// Field order 0: the driver's field id 1 is the first field of a frame.
constexpr DWORD kFirstField = LUMO_BUFFER_FIELD_1;
// Byte 10 of a field lies in its APP0 segment; 1 there marks a field of a two-field sample.
constexpr size_t kTwoFieldMarkAt = 10;
constexpr BYTE kPadding = 0xFF;

}  // namespace

bool CaptureLoop::Run(const std::function<void(const CaptureStats&)>& progress, std::string* error) {
  const DWORD poll = target_.Fields == FieldMode::TwoFields ? kTwoFieldPollMs : kPollMs;
  const DWORD start = timeGetTime();
  DWORD lastField = start, videoDoneAt = start;
  bool videoDone = false;
  DWORD reportedSeconds = 0;
  counterAtField_ = board_.FrameCounter();
  for (;;) {
    const DWORD now = timeGetTime();
    stats_.Seconds = (now - start) / 1000.0;
    if ((now - start) / 1000 > reportedSeconds) {
      reportedSeconds = (now - start) / 1000;
      if (progress) progress(stats_);
    }
    if (!DrainAudio(error)) return false;
    if (VideoDone()) {
      if (AudioDone()) return true;
      if (!videoDone) videoDoneAt = now;
      videoDone = true;
      if (now - videoDoneAt > kAudioTrailMs) {
        warning_ = "the audio stopped " + std::to_string(target_.AudioSampleFrames - stats_.AudioSampleFrames) +
                   " samples short of the video";
        return true;
      }
      Sleep(poll);
      continue;
    }
    bool took = false;
    if (!TakeVideo(&took, error)) return false;
    if (took) {
      lastField = now;
      counterAtField_ = board_.FrameCounter();
      continue;
    }
    if (now - lastField > kNoFieldTimeoutMs) {
      silent_ = board_.FrameCounter() == counterAtField_;
      *error = "the board delivered no complete field for " + std::to_string(kNoFieldTimeoutMs / 1000) + " seconds";
      return false;
    }
    Sleep(poll);
  }
}

bool CaptureLoop::DrainAudio(std::string* error) {
  if (target_.AudioSampleFrames == 0) return true;
  const DWORD align = std::max<DWORD>(1, target_.AudioBlockAlign);
  for (int j; (j = board_.OldestAudio()) != kNoBuffer;) {
    LumoBufferHeader& h = board_.Audio(j);
    // Whole sample frames inside the chunk, and no more than the capture still wants.
    DWORD length = std::min<DWORD>(h.Length, board_.Map().AudioChunkSize);
    length -= length % align;
    const uint64_t wanted = static_cast<uint64_t>(target_.AudioSampleFrames - stats_.AudioSampleFrames) * align;
    length = static_cast<DWORD>(std::min<uint64_t>(length, wanted));
    const bool written = length == 0 || file_.WriteAudio(BoardClient::Data(h), length, error);
    BoardClient::GiveBack(h);
    if (!written) return false;
    stats_.AudioBytes += length;
    stats_.AudioSampleFrames += length / align;
  }
  return true;
}

bool CaptureLoop::TakeVideo(bool* took, std::string* error) {
  const int i = board_.OldestVideo();
  if (i == kNoBuffer) return true;
  LumoBufferHeader& h = board_.Video(i);
  const DWORD id = BoardClient::StateOf(h);
  const DWORD stamp = h.Stamp;
  DWORD length = h.Length;
  const BYTE* field = BoardClient::Data(h);
  if (!IsCompleteJpegField(field, &length, board_.Map().VideoBufferSize)) {
    BoardClient::GiveBack(h);  // damaged or cut short: never delivered
    return true;
  }
  *took = true;
  const uint32_t frame = target_.Fields == FieldMode::Frames ? stamp : (stamp + 1) / 2;
  switch (target_.Fields) {
    case FieldMode::Frames:
      sample_.assign(field, field + length);
      BoardClient::GiveBack(h);
      return WriteSample(frame, error);
    case FieldMode::OneField:
      if (id == kFirstField) sample_.assign(field, field + length);
      BoardClient::GiveBack(h);
      return id == kFirstField ? WriteSample(frame, error) : true;
    case FieldMode::TwoFields:
      break;
  }
  if (id == kFirstField) {
    // A first field starts the sample again; one whose second field never came is dropped.
    sample_.assign(field, field + length);
    sample_[kTwoFieldMarkAt] = 1;
    sample_.resize((sample_.size() + 3) & ~size_t{3}, kPadding);
    pending_ = true;
    pendingFrame_ = frame;
    BoardClient::GiveBack(h);
    return true;
  }
  if (!pending_) {
    BoardClient::GiveBack(h);  // a second field without its first
    return true;
  }
  const size_t at = sample_.size();
  sample_.insert(sample_.end(), field, field + length);
  sample_[at + kTwoFieldMarkAt] = 1;
  BoardClient::GiveBack(h);
  pending_ = false;
  return WriteSample(pendingFrame_, error);
}

bool CaptureLoop::WriteSample(uint32_t frame, std::string* error) {
  if (!haveFirst_) {
    haveFirst_ = true;
    firstFrame_ = frame;
    lastFrame_ = frame - 1;
  }
  // A jump of the frame number is frames the board coded with no buffer to put them in.
  if (frame > lastFrame_ + 1) stats_.Dropped += frame - lastFrame_ - 1;
  lastFrame_ = std::max(lastFrame_, frame);
  covered_ = lastFrame_ - firstFrame_ + 1;
  if (!file_.WriteVideo(sample_.data(), static_cast<DWORD>(sample_.size()), error)) return false;
  ++stats_.Frames;
  stats_.VideoBytes += sample_.size();
  last_ = sample_;
  return true;
}

}  // namespace CaptureDemo
