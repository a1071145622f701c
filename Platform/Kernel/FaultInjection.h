// "Fail the Nth call from now" for the stand-ins' fault injection.
#pragma once

#include <atomic>

namespace Machine {

class FaultInjector {
 public:
  // The `n`th call of ShouldFail from now answers true (1 = the next). 0 disarms.
  void FailNth(unsigned n) { countdown_.store(n); }
  bool ShouldFail() {
    unsigned c = countdown_.load();
    while (c != 0) {
      if (countdown_.compare_exchange_weak(c, c - 1)) return c == 1;
    }
    return false;
  }

 private:
  std::atomic<unsigned> countdown_{0};
};

}  // namespace Machine
