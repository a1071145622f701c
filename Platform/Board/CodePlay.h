// The bridge's code DMA engine in playback (live video, not coded to memory; the registers are
// CodeDma's): while the JPEG process runs (0x104 bits 0 and 5, 0x100 go-enable) it shows one
// buffer per field, or per frame when 0x100 bit 3 is clear (both fields in one buffer). The
// engine walks the four STAT_COM entries at 0x11C in ring order, starting at slot 0 when the
// process starts: at each buffer boundary, when the next entry is even (the physical address of
// a fragment entry) the slot being shown is reported finished (its entry becomes odd: bits
// 24-31 the engine's 8-bit frame count, bit 0 set) and the next buffer's code goes to the
// codec, which decodes it onto the video output; when the next entry is odd the picture shown
// stays on and its slot stays the engine's. A frame buffer holds one JPEG for both fields or
// one per field. Every field of a running playback raises the GIRQ1 interrupt, after the
// engine has moved on. A codec the driver has not readied for playback decodes nothing: the
// first such buffer of a run is a platform rule broken. A process stopped and started again
// (0x104) between two fields, as a new set-up within one request does, is a new start too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Board/CodeDma.h"
#include "Board/CodecCore.h"
#include "Board/VideoOutput.h"

namespace SimBoard {

class LumoBoard;

class CodePlay {
 public:
  static constexpr uint32_t kMaxCode = 0x200000;  // code bytes taken from one buffer at most

  // Decodes with `codec` onto `output`; all three must outlive the engine.
  CodePlay(LumoBoard& board, CodecCore& codec, VideoOutput& output);
  ~CodePlay();
  CodePlay(const CodePlay&) = delete;
  CodePlay& operator=(const CodePlay&) = delete;

  // --- test side ---
  uint32_t Taken() const;     // buffers taken from the slots
  uint32_t Repeats() const;   // buffer boundaries at which the next slot held no buffer
  int Slot() const;           // the slot being shown, -1 before the first
  uint32_t Undecodable() const;  // buffers the codec gave no picture for
  // The picture on the output this field while the engine plays, null otherwise: what the
  // video bus carries back to the bridge's front end, and so to the overlay.
  std::shared_ptr<const CodecPicture> Showing() const;

 private:
  void OnField(uint64_t field);
  bool Running() const;
  // At a buffer boundary: takes the next slot when the driver gave it a buffer.
  bool Advance(uint64_t field);
  void Decode(uint64_t field, uint32_t entry);

  LumoBoard& board_;
  CodecCore& codec_;
  VideoOutput& output_;
  mutable std::mutex lock_;
  bool wasRunning_ = false;
  bool processStartedAtLastWrite_ = false;
  bool restartedSinceField_ = false;
  int slot_ = -1;
  int half_ = 0;  // frame buffers: 0 for the first field, 1 for the second
  uint32_t entry_ = 0;
  std::shared_ptr<const CodecPicture> pictures_[2];
  std::shared_ptr<const CodecPicture> showing_;
  uint32_t frameCount_ = 0;
  uint32_t taken_ = 0;
  uint32_t repeats_ = 0;
  uint32_t undecodable_ = 0;
  bool failedThisRun_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace SimBoard
