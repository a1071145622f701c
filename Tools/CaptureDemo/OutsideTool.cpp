/*
 * Finds a program on PATH and runs it as a child process, collecting its output through a pipe.
 * RunProgram uses execv, which does not search PATH, so argv[0] should be a path such as
 * FindProgram returns.
 */
#include "OutsideTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace CaptureDemo {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return "";
  std::string dirs = path;
  size_t start = 0;
  // The <= lets the empty entry after a trailing colon be seen, as in "/bin:"; an empty entry
  // means the current folder.
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

ToolOutput RunProgram(const std::vector<std::string>& argv, int limitSeconds, bool withErrors) {
  ToolOutput result;
  if (argv.empty()) return result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  // Built before the fork so that the child need not allocate memory; the pointers borrow argv's
  // strings.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return result;
  }
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    const int errors = withErrors ? pipeEnds[1] : open("/dev/null", O_WRONLY);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(args[0], args.data());
    // _exit leaves the stdio buffers copied from the parent unflushed, so their text is not
    // printed twice.
    _exit(127);
  }
  // While the parent held this end open, read would never report end of file.
  close(pipeEnds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeEnds[0], POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline test, which recomputes the time
    // left.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.Out.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  result.Status = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace CaptureDemo
