// shell32's ShellExecuteA: the emulated machine opens nothing; each call is recorded so that
// tests see what a program asked the shell to open.
#pragma once

#include <string>
#include <vector>

#include "User/Module.h"
#include "User/WinUser.h"

// Answers a value above 32 (success), as the shell does for a document it opens.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT showCommand);

namespace UserShell {

struct ShellExecution {
  std::string Operation;
  std::string File;
  std::string Parameters;
  INT ShowCommand;
};
std::vector<ShellExecution> Executions();
void ClearExecutions();

}  // namespace UserShell
