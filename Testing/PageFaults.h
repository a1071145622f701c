// The host's count of page faults of the calling thread, for tests that a memory area is present.
#pragma once

#include <sys/resource.h>

namespace Testing {

inline long PageFaultsOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

}  // namespace Testing
