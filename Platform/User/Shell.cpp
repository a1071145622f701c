/*
 * Records each shell request in a process-wide list and runs nothing. Executions returns a copy
 * made under the mutex, so a caller can read it while other threads append.
 */
#include "User/Shell.h"

#include <mutex>

namespace {
std::mutex executionsLock;
std::vector<UserShell::ShellExecution> executions;
constexpr ULONG_PTR kOpened = 33;
}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR, INT showCommand) {
  std::lock_guard<std::mutex> hold(executionsLock);
  // A std::string cannot be built from null, hence the empty strings.
  executions.push_back({operation ? operation : "", file ? file : "", parameters ? parameters : "", showCommand});
  return reinterpret_cast<HINSTANCE>(kOpened);
}

namespace UserShell {
std::vector<ShellExecution> Executions() {
  std::lock_guard<std::mutex> hold(executionsLock);
  return executions;
}
void ClearExecutions() {
  std::lock_guard<std::mutex> hold(executionsLock);
  executions.clear();
}
}  // namespace UserShell
