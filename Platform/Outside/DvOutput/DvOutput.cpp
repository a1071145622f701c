/*
 * Keeps copies of the frames and audio blocks sent while the simulated device is open, with one
 * lock guarding all state so that the sending and the reading side may run on different threads.
 */
#include "DvOutput.h"

namespace SimDv {

DvOutput& DvOutput::Instance() {
  static DvOutput device;
  return device;
}

// Only Open looks at this flag, so a device that is already open goes on accepting data after it
// is made absent.
void DvOutput::SetPresent(bool present) {
  std::lock_guard<std::mutex> hold(lock_);
  present_ = present;
}

void DvOutput::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  frames_.clear();
  audio_.clear();
}

// Returns a copy made under the lock, so the caller can walk it while more frames arrive.
std::vector<SentFrame> DvOutput::Frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

std::vector<SentAudio> DvOutput::Audio() const {
  std::lock_guard<std::mutex> hold(lock_);
  return audio_;
}

bool DvOutput::IsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

bool DvOutput::Open() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!present_ || open_) return false;
  open_ = true;
  return true;
}

void DvOutput::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  open_ = false;
}

bool DvOutput::SendFrame(const BYTE* data, size_t length, LONGLONG time, bool still) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_) return false;
  frames_.push_back({std::vector<BYTE>(data, data + length), time, still});
  return true;
}

bool DvOutput::SendAudio(const BYTE* data, size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_) return false;
  audio_.push_back({std::vector<BYTE>(data, data + length)});
  return true;
}

}  // namespace SimDv
