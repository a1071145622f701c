/*
 * Collects or punishes rule violations: Fail formats the message, then stores it while any Capture
 * lives, or prints it and aborts. The capture count and message list are shared by all threads
 * under g_lock.
 */
#include "Win/Verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Verifier {
namespace {

std::mutex g_lock;
int g_captures = 0;
std::vector<std::string> g_messages;

}  // namespace

void Fail(const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_captures > 0) {
      g_messages.emplace_back(text);
      return;
    }
  }
  fprintf(stderr, "\n*** platform rule broken: %s\n", text);
  fflush(stderr);
  std::abort();
}

Capture::Capture() {
  std::lock_guard<std::mutex> hold(g_lock);
  // Only the outermost capture clears the list, so a nested one also sees messages recorded before
  // it began.
  if (g_captures++ == 0) g_messages.clear();
}

Capture::~Capture() {
  std::lock_guard<std::mutex> hold(g_lock);
  --g_captures;
}

std::vector<std::string> Capture::Messages() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_messages;
}

bool Capture::Saw(const std::string& text) const {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const auto& m : g_messages)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

size_t Capture::Count() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_messages.size();
}

}  // namespace Verifier
