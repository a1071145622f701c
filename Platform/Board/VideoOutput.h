// The board's analogue video output as tests see it: one record per field the play engine put
// out, with the picture the codec decoded for it. Fields repeat the last picture while no new
// buffer comes. The record keeps the latest fields only, so a long run stays bounded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Board/JpegCoder.h"

namespace SimBoard {

struct OutputField {
  uint64_t Field = 0;      // the field clock's number
  int Slot = -1;           // the STAT_COM slot whose buffer is shown
  uint32_t Entry = 0;      // the fragment entry of that buffer
  bool Repeat = false;     // the picture of the field before, shown again
  std::shared_ptr<const CodecPicture> Picture;  // null: the codec gave no picture
};

class VideoOutput {
 public:
  static constexpr size_t kKeptFields = 4096;

  void Put(OutputField field);
  std::vector<OutputField> Fields() const;
  size_t Count() const;  // fields put out since the start, also those no longer kept
  void Clear();

 private:
  mutable std::mutex lock_;
  std::deque<OutputField> fields_;
  size_t count_ = 0;
};

}  // namespace SimBoard
