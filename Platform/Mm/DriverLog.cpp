/*
 * Keeps one process-wide list of driver calls behind a mutex. Record has TextOf read the
 * parameters and then appends a Call. Calls hands out copies, so a result already returned is not
 * touched by a later Record or Clear.
 */
#include "Mm/DriverLog.h"

#include <mutex>

#include "Mm/Mci.h"
#include "Win/Strings.h"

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

std::string TextOf(UINT message, LPARAM param1, LPARAM param2) {
  auto narrow = [](LPCWSTR text) {
    return text ? WinStrings::Narrow(text, WinStrings::WideLength(text)) : std::string{};
  };
  // Comes before the null check because DRV_OPEN carries its text in param1, and its param2 may be
  // null.
  if (message == DRV_OPEN) return narrow(reinterpret_cast<LPCWSTR>(param1));
  if (!param2) return {};
  if (message == MCI_OPEN_DRIVER && (param1 & MCI_OPEN_ELEMENT))
    return narrow(reinterpret_cast<const MCI_OPEN_PARMSW*>(param2)->lpstrElementName);
  if (message == MCI_WINDOW && (param1 & MCI_DGV_WINDOW_TEXT))
    return narrow(reinterpret_cast<const MCI_DGV_WINDOW_PARMSW*>(param2)->lpstrText);
  if (message == MCI_PUT && (param1 & MCI_DGV_RECT)) {
    const RECT& r = reinterpret_cast<const MCI_DGV_RECT_PARMS*>(param2)->rc;
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
  }
  return {};
}

void Record(const std::string& driver, DWORD_PTR driverId, UINT message, LPARAM param1, LPARAM param2) {
  // The text is read now, while the caller's pointers are valid; a later reader of the log could
  // not rely on param1 or param2.
  Call call{driver, driverId, message, param1, param2, TextOf(message, param1, param2)};
  Log& log = L();
  std::lock_guard<std::mutex> hold(log.lock);
  log.calls.push_back(std::move(call));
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
