/*
 * Counts the timer periods in force in one mutex-guarded map. timeBeginPeriod raises the count of
 * its period, timeEndPeriod lowers it, and the two queries read the same map.
 */
#include "User/TimePeriod.h"

#include <map>
#include <mutex>

#include "Win/Verifier.h"

namespace {

constexpr UINT kMinPeriod = 1;
constexpr UINT kMaxPeriod = 1000000;

std::mutex g_lock;
std::map<UINT, int> g_active;  // period -> begins not yet ended

}  // namespace

MMRESULT timeBeginPeriod(UINT periodMs) {
  if (periodMs < kMinPeriod || periodMs > kMaxPeriod) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_active[periodMs];
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT periodMs) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_active.find(periodMs);
  if (it == g_active.end()) {
    Verifier::Fail("timeEndPeriod(%u) without a matching timeBeginPeriod", periodMs);
    return TIMERR_NOCANDO;
  }
  // Erasing at zero lets find catch a surplus end and keeps ended periods out of
  // CurrentResolution.
  if (--it->second == 0) g_active.erase(it);
  return TIMERR_NOERROR;
}

namespace UserTimePeriod {

int ActiveCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  int n = 0;
  for (const auto& [period, count] : g_active) n += count;
  return n;
}

UINT CurrentResolution() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The map is sorted by period: with 5 and 1 active, the first key is 1.
  return g_active.empty() ? 0 : g_active.begin()->first;
}

}  // namespace UserTimePeriod
