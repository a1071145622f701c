// The bridge's code DMA engine. While the JPEG process runs (0x104 bits 0 and 5, 0x100
// go-enable) the JPEG mode bits of 0x100 give its direction: live video (bit 30) coded into
// memory (bit 29) is capture; live video without bit 29 is playback, where the engine must
// never code the input into a playback buffer (the play engine, CodePlay, runs that direction);
// bit 30 clear is the memory-to-memory codec, whose pictures come from memory, not from the
// input. Only capture moves data here.
//
// In capture the codec codes every field of the input signal, or every second one when 0x100
// bit 3 is clear (both fields in one buffer). The engine walks the four STAT_COM entries
// at the physical address in 0x11C in ring order: an even entry is the physical address of a
// fragment entry (buffer address, size with bit 0 = last); the coded field goes into that
// buffer and the entry becomes the finished-transfer report: bits 24-31 the engine's 8-bit
// frame count, bits 1-22 the length, bit 0 set. An odd entry means no buffer: the frame is
// lost and the engine waits on that slot. The frame count advances for every coded frame,
// delivered or lost. Every field of a running process raises the GIRQ1 interrupt.
//
// A field is coded only when the codec is ready (see CodecCore) and the window it is fed
// through is programmed and fits in the decoder's output window, which itself must fit in a
// field of the input's line system. Anything else is a coding failure: nothing is
// transferred, and the first of a run is a verifier failure.
//
// The picture is the input's test pattern of the field.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Board/CodecCore.h"

namespace SimBoard {

class LumoBoard;

class CodeDma {
 public:
  static constexpr uint32_t kJpegMode = 0x100;
  static constexpr uint32_t kJpegProcess = 0x104;
  static constexpr uint32_t kCodeBase = 0x11C;
  static constexpr uint32_t kGoEnable = 0x00000020;
  static constexpr uint32_t kOneFieldPerBuffer = 0x00000008;
  static constexpr uint32_t kLiveVideo = 0x40000000;  // JPEG mode: motion video, not memory
  static constexpr uint32_t kCodeToMemory = 0x20000000;  // JPEG mode: compression
  static constexpr uint32_t kProcessRunning = 0x00000021;  // active and code transfer
  static constexpr int kSlots = 4;

  // Codes with `codec`; both must outlive the engine, which stops listening when it goes.
  CodeDma(LumoBoard& board, CodecCore& codec);
  ~CodeDma();
  CodeDma(const CodeDma&) = delete;
  CodeDma& operator=(const CodeDma&) = delete;

  // --- switches ---
  // A stalled engine codes and reports nothing but still raises the field interrupt.
  void SetTransferStalled(bool stalled);

  // --- test side ---
  uint32_t Transfers() const;   // finished transfers
  uint32_t Lost() const;        // frames coded with no buffer in the slot
  uint32_t CodingFailures() const;
  std::string LastCodingFailure() const;
  uint32_t FrameCount() const;  // the 8-bit count of the next report (before the wrap)
  int Slot() const;             // the slot the engine fills next
  // Sets the engine's frame count, as if that many frames had passed.
  void SetFrameCount(uint32_t count);
  // Host CPU time spent drawing and coding fields: what the real board does in hardware, for
  // benchmarks to leave out of the software's share.
  uint64_t CodingCpuNanoseconds() const { return codingCpuNs_.load(); }

 private:
  enum class Direction { Idle, Capture, Play, MemoryCodec };

  void OnField(uint64_t field);
  Direction CurrentDirection() const;
  void Transfer(uint64_t field);
  std::string WindowFault();
  void ReportCodingFailure(uint64_t field, const std::string& why);

  LumoBoard& board_;
  CodecCore& codec_;
  mutable std::mutex lock_;
  bool stalled_ = false;
  bool wasRunning_ = false;
  bool secondField_ = false;  // both-field mode: the next field ends a frame
  int slot_ = 0;
  uint32_t frameCount_ = 0;
  uint32_t transfers_ = 0;
  uint32_t lost_ = 0;
  uint32_t codingFailures_ = 0;
  bool failedThisRun_ = false;
  std::string lastFailure_;
  std::atomic<uint64_t> codingCpuNs_{0};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace SimBoard
