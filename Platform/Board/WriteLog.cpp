/*
 * Stamps each write with the machine time and keeps it in a locked list; readers get copies, which
 * later writes do not change.
 */
#include "Board/WriteLog.h"

namespace SimBoard {

void WriteLog::Add(uint32_t where, uint8_t width, uint32_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  // At 1048576 entries the oldest 524288 are dropped before the new one is added.
  AppendKeepingRecent(&entries_, WriteRecord{Machine::Peek(), where, width, value}, kMaxEntries);
}

std::vector<WriteRecord> WriteLog::Entries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_;
}

std::vector<WriteRecord> WriteLog::At(uint32_t where) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<WriteRecord> out;
  for (const WriteRecord& r : entries_)
    if (r.Where == where) out.push_back(r);
  return out;
}

size_t WriteLog::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

void WriteLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
}

}  // namespace SimBoard
