// Emulated processes: contexts that own handles and user mappings, each with an access token.
// Every thread runs in the current process of its thread (process 1, an administrator, unless a
// ProcessScope switches it), so a test can act as two applications.
#pragma once

#include <string>

#include "Win/WinTypes.h"

namespace Machine {

struct Process {
  DWORD Id;
  std::string Name;
  bool Administrator;  // the token holds the administrator group and its privileges
};

// The machine's first process, always present.
constexpr DWORD kInitialProcessId = 1;

// Creates a process context. It lives until the program ends (ids are never reused).
DWORD CreateProcessContext(const std::string& name, bool administrator);
const Process& CurrentProcess();
DWORD CurrentProcessId();
// The process with that id, or nullptr.
const Process* FindProcess(DWORD id);

// Runs the calling thread in another process for its lifetime. Threads that CreateThread starts
// inherit their creator's process.
class ProcessScope {
 public:
  explicit ProcessScope(DWORD processId);
  ~ProcessScope();
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  DWORD previous_;
};

// Sets the calling thread's process without a scope (thread start-up).
void SetThreadProcess(DWORD processId);

}  // namespace Machine
