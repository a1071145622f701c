/*
 * Keeps the engine's calls in one list under a mutex. The queries work on a copy of it, so the
 * notify thread can go on adding calls while a test looks, and two queries in a row may see
 * different lists.
 */
#include "CaptureClient.h"

#include <algorithm>

#include "CaptureEngine.h"
#include "User/WinBase.h"

namespace CaptureTest {

namespace {
constexpr DWORD kPollMs = 50;
}  // namespace

long STDMETHODCALLTYPE Client::Callback(long code, long value, long user) {
  // The user value is the address that User() gave out, so the client has to outlive its
  // registration with the engine.
  auto* self = reinterpret_cast<Client*>(static_cast<uintptr_t>(user));
  std::lock_guard<std::mutex> hold(self->lock_);
  self->calls_.emplace_back(code, value);
  return 0;
}

std::vector<std::pair<long, long>> Client::Calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

bool Client::WaitFor(long code, DWORD ms) const {
  const DWORD start = GetTickCount();
  while (Count(code) == 0) {
    // The list is checked before the clock, so a call already recorded succeeds even with a wait
    // of 0.
    if (GetTickCount() - start >= ms) return false;
    Sleep(kPollMs);
  }
  return true;
}

int Client::Count(long code) const {
  const auto calls = Calls();
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [code](const auto& c) { return c.first == code; }));
}

long Client::First(long code) const {
  for (const auto& c : Calls())
    if (c.first == code) return c.second;
  return -1;
}

long Client::Last(long code) const {
  long value = -1;
  for (const auto& c : Calls())
    if (c.first == code) value = c.second;
  return value;
}

bool Client::InOrder() const {
  const auto calls = Calls();
  if (Count(CAPCB_STARTED) != 1 || Count(CAPCB_FINISHED) != 1) return false;
  bool started = false;
  bool finished = false;
  for (const auto& [code, value] : calls) {
    // The flags change only after these checks, so the finish itself passes here, and progress has
    // to come after the start.
    if (finished && code != CAPCB_STATUS) return false;
    if (code == CAPCB_PROGRESS && !started) return false;
    if (code == CAPCB_FINISHED && !started) return false;
    started = started || code == CAPCB_STARTED;
    finished = finished || code == CAPCB_FINISHED;
  }
  return true;
}

std::string Client::Describe() const {
  std::string text = "calls:";
  for (const auto& [code, value] : Calls()) text += " (" + std::to_string(code) + ", " + std::to_string(value) + ")";
  return text;
}

}  // namespace CaptureTest
