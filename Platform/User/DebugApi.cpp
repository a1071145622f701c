/*
 * Writes debug text to stderr and keeps a copy in a locked queue, which TakeOutput empties as it
 * reads.
 */
#include "User/DebugApi.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace {

struct Output {
  std::mutex lock;
  std::deque<std::string> lines;
};

Output& Kept() {
  // Allocated once and never freed, so output during static destruction still finds a live queue.
  static Output* o = new Output;
  return *o;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  fputs(text, stderr);
  Output& o = Kept();
  std::lock_guard<std::mutex> hold(o.lock);
  o.lines.emplace_back(text);
  if (o.lines.size() > UserDebug::kKeptLines) o.lines.pop_front();
}

namespace UserDebug {

std::vector<std::string> TakeOutput() {
  Output& o = Kept();
  std::lock_guard<std::mutex> hold(o.lock);
  std::vector<std::string> out(o.lines.begin(), o.lines.end());
  o.lines.clear();
  return out;
}

}  // namespace UserDebug
