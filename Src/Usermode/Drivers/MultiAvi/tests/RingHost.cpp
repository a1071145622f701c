/*
 * Keeps the set of locked slots under one mutex, so that unbalanced calls show up, and builds the
 * buffers for the tests. A mismatch, once recorded, stays recorded.
 */
#include "RingHost.h"

namespace RingTest {

long RecordingHost::LockData(BUFFERHDR* slot) {
  std::lock_guard<std::mutex> hold(lock_);
  ++locks_;
  if (!locked_.insert(slot).second) mismatched_ = true;
  return 0;
}

long RecordingHost::Unlock(BUFFERHDR* slot) {
  std::lock_guard<std::mutex> hold(lock_);
  ++unlocks_;
  if (locked_.erase(slot) == 0) mismatched_ = true;
  return 0;
}

size_t RecordingHost::Locked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return locked_.size();
}

int RecordingHost::Locks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return locks_;
}

int RecordingHost::Unlocks() const {
  std::lock_guard<std::mutex> hold(lock_);
  return unlocks_;
}

bool RecordingHost::Mismatched() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mismatched_;
}

BUFFERHDR* Samples::Add(std::vector<BYTE> bytes) {
  // Each sample is allocated on its own, so header pointers handed out earlier stay valid when the
  // vector grows.
  headers_.push_back(std::make_unique<Sample>());
  Sample& s = *headers_.back();
  s.bytes = std::move(bytes);
  s.hdr = {};
  s.hdr.cbSize = BHDR_SIZE;
  s.hdr.pData = s.bytes.data();
  s.hdr.cbBuffer = static_cast<DWORD>(s.bytes.size());
  s.hdr.dwLength = static_cast<LONG>(s.bytes.size());
  s.hdr.hFile = reinterpret_cast<HANDLE>(0x100);
  // The count already includes this sample, so the upper half starts at 1 and differs for each
  // sample.
  s.hdr.llPosition = static_cast<LONGLONG>(headers_.size()) << 32 | 0x1234;
  return &s.hdr;
}

std::vector<BYTE> PcmBlock(size_t bytes, size_t first) {
  std::vector<BYTE> block(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    // Values rise by 7, modulo 65536: 0, 7, 14 from first = 0.
    const auto value = static_cast<uint16_t>((first + i / 2) * 7);
    block[i] = static_cast<BYTE>(value);
    block[i + 1] = static_cast<BYTE>(value >> 8);
  }
  return block;
}

}  // namespace RingTest
