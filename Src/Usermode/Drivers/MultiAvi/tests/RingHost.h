// What the ring outputs' tests give them as the instance: a host that records which slots hold
// locked data and how often the worker was woken, and samples of real frames and PCM blocks.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "OutputHost.h"

namespace RingTest {

class RecordingHost : public COutputHost {
 public:
  ~RecordingHost() override = default;
  long LockData(BUFFERHDR* slot) override;
  long Unlock(BUFFERHDR* slot) override;
  int Signal() override {
    ++signals_;
    return 0;
  }
  // Slots locked and not yet unlocked.
  size_t Locked() const;
  int Locks() const;
  int Unlocks() const;
  int Signals() const { return signals_; }
  // A slot unlocked that was not locked, or locked twice.
  bool Mismatched() const;

 private:
  mutable std::mutex lock_;
  std::set<const BUFFERHDR*> locked_;
  int locks_ = 0;
  int unlocks_ = 0;
  bool mismatched_ = false;
  std::atomic<int> signals_{0};
};

// Reader samples: each owns its bytes, as the cache holds them.
class Samples {
 public:
  BUFFERHDR* Add(std::vector<BYTE> bytes);
  BUFFERHDR* At(size_t i) { return &headers_[i]->hdr; }
  size_t Size() const { return headers_.size(); }
  const std::vector<BYTE>& Bytes(size_t i) const { return headers_[i]->bytes; }

 private:
  struct Sample {
    std::vector<BYTE> bytes;
    BUFFERHDR hdr;
  };
  std::vector<std::unique_ptr<Sample>> headers_;
};

// 16-bit stereo PCM: a ramp going on from `first` sample values.
std::vector<BYTE> PcmBlock(size_t bytes, size_t first);

}  // namespace RingTest
