/*
 * Runs installed functions as programs of the emulated machine. CreateProcessA splits the command
 * line, looks the program up in a locked table, makes a process context and starts a thread that
 * runs the program's main inside it. That thread stands for the process, so its handle and exit
 * code serve as the process's own.
 */
#include "User/ProcessApi.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include "Kernel/Process.h"
#include "User/CommandLine.h"
#include "User/SystemDirectory.h"

#ifndef DUPLICATE_SAME_ACCESS
#define DUPLICATE_SAME_ACCESS 0x00000002u
#endif

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

struct ProgramTable {
  std::mutex lock;
  std::map<std::string, Machine::Programs::ProgramMain> installed;
  std::vector<HANDLE> started;  // one handle of each program started, for WaitForStartedPrograms
};

ProgramTable& Table() {
  static ProgramTable table;
  return table;
}

// The installed program a name stands for: a bare file name, or a path in the system directory.
bool FindProgram(const std::string& name, std::string* fileName, Machine::Programs::ProgramMain* main) {
  std::string file = name;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) {
    // The whole folder part must equal the system directory, ignoring case; a relative or deeper
    // path is not found.
    if (Lower(name.substr(0, slash)) != Lower(UserSystem::kSystemDirectory)) return false;
    file = name.substr(slash + 1);
  }
  ProgramTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto it = table.installed.find(Lower(file));
  if (it == table.installed.end()) return false;
  *fileName = file;
  *main = it->second;
  return true;
}

struct ProgramStart {
  Machine::Programs::ProgramMain main;
  std::vector<std::string> arguments;
  DWORD processId;
};

DWORD WINAPI RunProgram(LPVOID parameter) {
  // Takes over the block that CreateProcessA allocated and frees it when the program's main is
  // done.
  std::unique_ptr<ProgramStart> start(static_cast<ProgramStart*>(parameter));
  Machine::ProcessScope scope(start->processId);
  return static_cast<DWORD>(start->main(start->arguments));
}

// A second handle to the same object, so that each holder can close its own.
HANDLE Duplicate(HANDLE h) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION processInformation) {
  std::vector<std::string> arguments = UserCommandLine::Split(commandLine ? commandLine : "");
  // Without an application name the first argument names the program: "regsvr32.exe /s" looks up
  // "regsvr32.exe".
  const std::string name = applicationName ? applicationName : (arguments.empty() ? "" : arguments[0]);
  std::string fileName;
  Machine::Programs::ProgramMain main;
  if (!processInformation || !FindProgram(name, &fileName, &main)) {
    SetLastError(processInformation ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Keeps the rule that arguments[0] is the program's name when there was no command line.
  if (arguments.empty()) arguments.push_back(name);
  // The new process takes over the Administrator flag of the process that starts it.
  const DWORD processId = Machine::CreateProcessContext(fileName, Machine::CurrentProcess().Administrator);
  auto* start = new ProgramStart{std::move(main), std::move(arguments), processId};
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunProgram, start, 0, &threadId);
  if (!thread) {
    // No thread ran, so the block is still owned here.
    delete start;
    return FALSE;
  }
  {
    ProgramTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // The table's own duplicate lets WaitForStartedPrograms wait even after the caller has closed
    // both returned handles.
    table.started.push_back(Duplicate(thread));
  }
  *processInformation = {thread, Duplicate(thread), processId, threadId};
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) { return GetExitCodeThread(process, exitCode); }

namespace Machine::Programs {

void Install(const std::string& fileName, ProgramMain main) {
  ProgramTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.installed[Lower(fileName)] = std::move(main);
}

bool WaitForStartedPrograms(DWORD milliseconds) {
  std::vector<HANDLE> started;
  {
    ProgramTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // Taken out under the lock but waited for without it, so a running program can still start
    // another. Such a late one goes on the new list for the next call.
    started.swap(table.started);
  }
  const DWORD begin = GetTickCount();
  bool ended = true;
  for (HANDLE h : started) {
    // All programs share one limit: with 1000 ms given and 300 spent, the next wait gets 700, and
    // 0 once the limit is used up. Unsigned subtraction stays right when the tick count wraps.
    const DWORD spent = GetTickCount() - begin;
    // After the first program that has not ended, the rest are no longer waited for, but their
    // handles are still closed.
    ended = ended && WaitForSingleObject(h, spent < milliseconds ? milliseconds - spent : 0) == WAIT_OBJECT_0;
    CloseHandle(h);
  }
  return ended;
}

}  // namespace Machine::Programs
