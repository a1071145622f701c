/*
 * Holds the drawn pictures in one process-wide queue behind one mutex; DrawnFrames hands out
 * copies, so later drawing or clearing leaves a caller's list alone.
 */
#include "Vfw/FrameStore.h"

#include <deque>
#include <mutex>

namespace Machine::Vfw {

namespace {

struct Store {
  std::mutex lock;
  std::deque<DrawnFrame> frames;
  size_t count = 0;
};

Store& S() {
  // Allocated on first use and never deleted, so it outlives other static objects at exit.
  static auto* store = new Store;
  return *store;
}

}  // namespace

void StoreDrawnFrame(DrawnFrame frame) {
  frame.Shown = Machine::Peek();
  std::lock_guard<std::mutex> hold(S().lock);
  S().frames.push_back(std::move(frame));
  // The 33rd picture pushes out the first, while the count reads 33.
  if (S().frames.size() > kKeptFrames) S().frames.pop_front();
  ++S().count;
}

std::vector<DrawnFrame> DrawnFrames() {
  std::lock_guard<std::mutex> hold(S().lock);
  return {S().frames.begin(), S().frames.end()};
}

size_t DrawnFrameCount() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().count;
}

void ClearDrawnFrames() {
  std::lock_guard<std::mutex> hold(S().lock);
  S().frames.clear();
  S().count = 0;
}

}  // namespace Machine::Vfw
