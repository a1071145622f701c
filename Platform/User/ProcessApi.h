// Starting programs on the emulated machine. A program is installed under its file name in the
// system directory (regsvr32.exe, ...); CreateProcessA runs it in a new process context on an
// emulated thread, with the command line split into its arguments by the runtime's rules.
// Nothing goes through a shell, and only installed programs run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "User/WinBase.h"

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;
static_assert(sizeof(STARTUPINFOA) == 68);

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define STARTF_USESHOWWINDOW 0x00000001u

// `applicationName` names the program (a full path in the system directory, or a bare file
// name found there); the command line's first argument is the program's own name as usual.
// ERROR_FILE_NOT_FOUND for a program that is not installed. hProcess is signalled when the
// program ends, and GetExitCodeProcess gives what its main returned.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

namespace Machine::Programs {

typedef std::function<int(const std::vector<std::string>& arguments)> ProgramMain;

// Installs a program under its file name ("regsvr32.exe"); names compare case-insensitively.
void Install(const std::string& fileName, ProgramMain main);
// Waits until every program started so far has ended; false when one still runs at the limit.
bool WaitForStartedPrograms(DWORD milliseconds);

}  // namespace Machine::Programs
