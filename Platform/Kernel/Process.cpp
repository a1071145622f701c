/*
 * Keeps one table of emulated processes for the whole program and, per thread, the id of the one
 * that thread acts as. The lock covers a lookup only, yet the returned pointer stays usable
 * because entries are appended and never removed.
 */
#include "Kernel/Process.h"

#include <deque>
#include <mutex>

#include "Win/Verifier.h"

namespace Machine {
namespace {

struct Table {
  std::mutex lock;
  std::deque<Process> processes{{kInitialProcessId, "initial", true}};
};

Table& T() {
  static Table* t = new Table;
  return *t;
}

thread_local DWORD t_process = kInitialProcessId;

}  // namespace

DWORD CreateProcessContext(const std::string& name, bool administrator) {
  std::lock_guard<std::mutex> hold(T().lock);
  // Ids are positions plus one: the initial process holds 1, so the next one gets 2.
  DWORD id = static_cast<DWORD>(T().processes.size()) + 1;
  T().processes.push_back({id, name, administrator});
  return id;
}

const Process* FindProcess(DWORD id) {
  std::lock_guard<std::mutex> hold(T().lock);
  if (id == 0 || id > T().processes.size()) return nullptr;
  return &T().processes[id - 1];  // a deque never moves its elements
}

const Process& CurrentProcess() { return *FindProcess(t_process); }

DWORD CurrentProcessId() { return t_process; }

void SetThreadProcess(DWORD processId) {
  if (!FindProcess(processId)) Verifier::Fail("switch to process %lu, which does not exist", (unsigned long)processId);
  t_process = processId;
}

ProcessScope::ProcessScope(DWORD processId) : previous_(t_process) { SetThreadProcess(processId); }

// No existence check is needed, since previous_ was already this thread's process.
ProcessScope::~ProcessScope() { t_process = previous_; }

}  // namespace Machine
