/*
 * Finds kernel resources that outlive a mark by asking Pool and Mm what is outstanding since the
 * mark's serial, all numbered from one atomic counter.
 */
#include "Kernel/LeakCheck.h"

#include <atomic>

#include "Kernel/IoSpace.h"
#include "Kernel/Mm.h"
#include "Kernel/Pool.h"
#include "Win/Verifier.h"

namespace Machine {
namespace {
std::atomic<uint64_t> g_serial{0};
}

// Increments first, so a mark taken at 5 is followed by serial 6, above the mark.
uint64_t NextAllocationSerial() { return ++g_serial; }

LeakMark TakeLeakMark() { return LeakMark{g_serial.load()}; }

size_t CountLeaksSince(const LeakMark& mark, std::string* report) {
  size_t n = Pool::OutstandingSince(mark.serial, report);
  n += Mm::OutstandingSince(mark.serial, report);
  n += Mm::IoSpaceOutstandingSince(mark.serial, report);
  return n;
}

bool CheckLeaksSince(const LeakMark& mark, const char* context) {
  std::string report;
  size_t n = CountLeaksSince(mark, &report);
  if (n == 0) return true;
  Verifier::Fail("%s: %zu kernel resources leaked:%s", context, n, report.c_str());
  return false;
}

}  // namespace Machine
