// The bridge's still-transfer window: while 0x028 bits 16-18 hold 4, the words the driver
// writes into the 64 words at 0x300 are bitmap pixels for the codec (one pixel a word, blue in
// bits 0-7, green 8-15, red 16-23; the window is a port, the word's place in it does not
// matter). Each turn of the window on starts a field; a field is W pixels by Ha lines, the
// picture's top line first (W from 0x110 bits 0-9, Ha from 0x114 bits 0-9). A full field is
// coded when the codec is ready to compress; with one field per buffer (0x100 bit 3) its code
// goes into the buffer STAT_COM[0] names and the entry becomes the finished report (frame
// count in bits 24-31, length in bits 1-22, bit 0 set); otherwise the code of the second field
// follows the first's and the report comes after it. Words beyond a full field are dropped.
//
// Reads of 0x300 answer the window's state: bit 31 set while the codec cannot take pixels
// (not started for compression, held in reset, asleep, or silent).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Board/CodecCore.h"

namespace SimBoard {

class LumoBoard;

class StillTransfer {
 public:
  static constexpr uint32_t kWindow = 0x300;
  static constexpr uint32_t kWindowEnd = 0x400;
  static constexpr uint32_t kBusy = 0x80000000;
  static constexpr uint32_t kSystemControl = 0x028;
  static constexpr uint32_t kTransferField = 0x00070000;
  static constexpr uint32_t kTransferOn = 0x00040000;
  static constexpr uint32_t kHActive = 0x110;
  static constexpr uint32_t kVActive = 0x114;

  StillTransfer(LumoBoard& board, CodecCore& codec);
  ~StillTransfer();
  StillTransfer(const StillTransfer&) = delete;
  StillTransfer& operator=(const StillTransfer&) = delete;

  // --- switches ---
  // A silent codec never becomes ready and codes nothing.
  void SetSilent(bool silent);

  // --- test side ---
  uint32_t Pictures() const;  // reports written
  std::string LastFailure() const;
  CodeReport LastReport() const;

  // Reads of the window's first word.
  uint32_t WindowState() const;

 private:
  void OnWrite(uint32_t offset, uint32_t value);
  void FieldDone(std::vector<uint32_t> words, int width, int lines);

  LumoBoard& board_;
  CodecCore& codec_;
  mutable std::mutex lock_;
  bool silent_ = false;
  bool on_ = false;
  std::vector<uint32_t> words_;
  std::vector<uint8_t> firstField_;  // code of the first field of a pair, until the second
  uint32_t frameCount_ = 0;
  uint32_t pictures_ = 0;
  std::string lastFailure_;
  CodeReport lastReport_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace SimBoard
