// regsvr32.exe, installed in the system directory of the emulated machine: registers ("/u":
// unregisters) the in-process server named by its argument, and says how it went in a message
// box unless "/s" asks for silence.
#include <string>
#include <vector>

#include "Com/ObjBase.h"
#include "User/Module.h"
#include "User/ProcessApi.h"
#include "User/WinUser.h"

namespace {

// Loads the named module, calls its registration or unregistration export, and turns the outcome
// into an exit code with a matching message. The module is loaded directly by name and not through
// a class lookup, which would need the registration this program is there to make. Each way out
// goes through Report, so silence affects the message box but not the exit code.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitLoadFailed = 3;
constexpr int kExitNoEntry = 4;
constexpr int kExitEntryFailed = 5;

int Report(bool silent, int exitCode, const std::string& text) {
  if (!silent) MessageBoxA(nullptr, text.c_str(), "RegSvr32", exitCode == kExitOk ? MB_ICONINFORMATION : MB_ICONERROR);
  return exitCode;
}

int Regsvr32Main(const std::vector<std::string>& arguments) {
  bool unregister = false, silent = false;
  std::string module;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "/u" || a == "/U" || a == "-u") unregister = true;
    else if (a == "/s" || a == "/S" || a == "-s") silent = true;
    else if (module.empty()) module = a;
    else return Report(silent, kExitUsage, "Unrecognized flag: " + a);
  }
  if (module.empty()) return Report(silent, kExitUsage, "No DLL name given.");
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // The export runs with COM initialised on this thread. There is no early return from here to
  // CoUninitialize, so the two calls stay paired.
  CoInitialize(nullptr);
  int exitCode = kExitOk;
  std::string text;
  if (HMODULE m = LoadLibraryA(module.c_str())) {
    auto routine = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(m, entry)));
    if (!routine) {
      exitCode = kExitNoEntry;
      text = module + " was loaded, but the " + entry + " entry point was not found.";
    } else if (FAILED(routine())) {
      // Only failure codes land here; S_FALSE from the export counts as success.
      exitCode = kExitEntryFailed;
      text = std::string(entry) + " in " + module + " failed.";
    } else {
      text = std::string(entry) + " in " + module + " succeeded.";
    }
    // Released only once the routine has returned, because its code lives in the module.
    FreeLibrary(m);
  } else {
    exitCode = kExitLoadFailed;
    text = "LoadLibrary(\"" + module + "\") failed.";
  }
  CoUninitialize();
  return Report(silent, exitCode, text);
}

// The comma expression runs Install during static initialisation and then yields true, so the
// variable says nothing about how Install went.
[[maybe_unused]] const bool installed = (Machine::Programs::Install("regsvr32.exe", Regsvr32Main), true);

}  // namespace
