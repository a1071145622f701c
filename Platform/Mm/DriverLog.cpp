#include "Mm/DriverLog.h"

#include <mutex>

namespace {

struct Log {
  std::mutex lock;
  std::vector<MmDriverLog::Call> calls;
};

Log& L() {
  static auto* log = new Log;
  return *log;
}

}  // namespace

namespace MmDriverLog {

void Record(const Call& call) {
  Log& log = L();
  std::lock_guard<std::mutex> hold(log.lock);
  log.calls.push_back(call);
}

std::vector<Call> Calls(const std::string& driver) {
  Log& log = L();
  std::lock_guard<std::mutex> hold(log.lock);
  if (driver.empty()) return log.calls;
  std::vector<Call> mine;
  for (const Call& c : log.calls)
    if (c.driver == driver) mine.push_back(c);
  return mine;
}

void Clear() {
  Log& log = L();
  std::lock_guard<std::mutex> hold(log.lock);
  log.calls.clear();
}

}  // namespace MmDriverLog
