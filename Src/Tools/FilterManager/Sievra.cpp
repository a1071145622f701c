// Sievra, the filter registration manager, as a desktop program on the emulated machine: the
// machine comes up with the graph's modules and the system's filters registered, as installed,
// and the main window runs until it is closed.
#include <cstdio>
#include <string>
#include <vector>

#include "Filter.h"
#include "Kernel/MachineClock.h"
#include "MainUnit.h"
#include "User/ProcessApi.h"
#include "User/SystemDirectory.h"
#include "Vcl/Toolkit.h"

namespace {

constexpr DWORD kRegistrationWaitMs = 30000;

// The modules an installed machine has registered.
const char* const kInstalledModules[] = {"QUARTZ.DLL", "DEVENUM.DLL", "LumoMjpgCapture.dll", "LumoMjpgRender.dll",
                                         "Syncle.dll"};

void RegisterInstalledModules() {
  const std::string program = std::string(UserSystem::kSystemDirectory) + "\\regsvr32.exe";
  for (const char* module : kInstalledModules) {
    std::string commandLine = std::string("regsvr32.exe /s ") + module;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started))
      continue;
    WaitForSingleObject(started.hProcess, kRegistrationWaitMs);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
}

}  // namespace

int main() {
  Machine::SetClockMode(Machine::ClockMode::Real);
  if (!Vcl::UseWindows(true, true)) {
    std::fprintf(stderr, "Sievra needs an X display: set DISPLAY, or run it under xvfb-run.\n");
    return 1;
  }
  RegisterInstalledModules();
  Application->Initialize();
  Application->CreateForm(frMain);
  Application->CreateForm(frFilter);
  Application->Run();
  Application->DestroyForms();
  return 0;
}
