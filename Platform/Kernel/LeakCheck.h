// Leak checks over the kernel's resources: pool blocks, contiguous blocks, MDLs, user
// mappings and register windows. The PnP manager takes a mark before a board's driver is added
// and checks at its removal; whatever was allocated after the mark and still lives is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Machine {

struct LeakMark {
  uint64_t serial;  // allocations of every kind share one serial
};

LeakMark TakeLeakMark();
// Reports (one verifier failure naming `context` and what leaked) and returns false when
// something allocated after `mark` is still alive.
bool CheckLeaksSince(const LeakMark& mark, const char* context);
// The same without a report; a description of what is alive goes to `report`.
size_t CountLeaksSince(const LeakMark& mark, std::string* report);
// The serial numbering every allocation (used by Pool and Mm).
uint64_t NextAllocationSerial();

}  // namespace Machine
