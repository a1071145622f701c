// A client of the capture engine's callback that records every call, from whichever thread
// makes it, for tests to wait on and check.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Win/WinTypes.h"

namespace CaptureTest {

class Client {
 public:
  static long STDMETHODCALLTYPE Callback(long code, long value, long user);
  long User() { return static_cast<long>(reinterpret_cast<uintptr_t>(this)); }

  // Waits (on the machine clock) until a call with `code` came; false after `ms`.
  bool WaitFor(long code, DWORD ms) const;
  int Count(long code) const;
  // The value of the first or the last call with `code`, -1 without one.
  long First(long code) const;
  long Last(long code) const;
  // One start, then progress, then one finish, and after it nothing but status.
  bool InOrder() const;
  std::string Describe() const;

 private:
  std::vector<std::pair<long, long>> Calls() const;

  mutable std::mutex lock_;
  std::vector<std::pair<long, long>> calls_;
};

}  // namespace CaptureTest
