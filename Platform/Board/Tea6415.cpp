/*
 * Each written byte is logged as it came and then decoded into the routing table that InputOf
 * reads; clearing the log leaves the routing as it is.
 */
#include "Board/Tea6415.h"

#include <stdexcept>

namespace SimBoard {

std::vector<uint8_t> Tea6415::Codes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return codes_;
}

void Tea6415::ClearCodes() {
  std::lock_guard<std::mutex> hold(lock_);
  codes_.clear();
}

int Tea6415::InputOf(size_t output) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (output >= kOutputs) throw std::out_of_range("TEA6415 has outputs 0-5");
  return inputs_[output];
}

bool Tea6415::OnWrite(uint8_t byte) {
  std::lock_guard<std::mutex> hold(lock_);
  codes_.push_back(byte);
  // 0x1A, for example, connects output 3 to input 2.
  const size_t output = (byte >> 3) & 0x07;
  if (output < kOutputs) inputs_[output] = byte & 0x07;
  return true;
}

}  // namespace SimBoard
