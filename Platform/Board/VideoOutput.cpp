/*
 * Keeps a bounded queue of output records beside a running total, under one lock; the total goes
 * on growing when the oldest record is dropped, and Clear resets both.
 */
#include "Board/VideoOutput.h"

namespace SimBoard {

void VideoOutput::Put(OutputField field) {
  std::lock_guard<std::mutex> hold(lock_);
  fields_.push_back(std::move(field));
  if (fields_.size() > kKeptFields) fields_.pop_front();
  ++count_;
}

std::vector<OutputField> VideoOutput::Fields() const {
  std::lock_guard<std::mutex> hold(lock_);
  return {fields_.begin(), fields_.end()};
}

size_t VideoOutput::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return count_;
}

void VideoOutput::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  fields_.clear();
  count_ = 0;
}

}  // namespace SimBoard
