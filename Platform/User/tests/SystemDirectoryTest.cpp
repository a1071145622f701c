// The system directory and the folders the module loader finds modules in.
#include <gtest/gtest.h>

#include <string>

#include "User/Module.h"
#include "User/SystemDirectory.h"
#include "User/WinBase.h"

namespace {

// On success the result is the length without the terminator, 19. A buffer of 19 bytes has no room
// for the terminator, so the answer is the size needed, 20.
TEST(SystemDirectory, AnswersItsPathOrTheSizeNeeded) {
  char path[64];
  const UINT length = GetSystemDirectoryA(path, sizeof(path));
  EXPECT_EQ(std::string(path), "C:\\WINDOWS\\system32");
  EXPECT_EQ(length, 19u);
  char shortBuffer[19];
  EXPECT_EQ(GetSystemDirectoryA(shortBuffer, sizeof(shortBuffer)), 20u);
}

// Case and slash direction do not matter in a path, but the folder does: the same module name in
// another folder, or relative to the current one, is not found.
TEST(SystemDirectory, ModulesLoadFromItAndTheModuleFolderOnly) {
  struct Case {
    std::string name;
    bool loads;
  };
  const Case cases[] = {
      {"KERNEL32.DLL", true},
      {"C:\\WINDOWS\\system32\\KERNEL32.DLL", true},
      {"c:/windows/SYSTEM32/kernel32.dll", true},
      {Machine::Modules::ModuleDirectory() + "/KERNEL32.dll", true},
      {"C:\\Program Files\\App\\KERNEL32.DLL", false},
      {".\\KERNEL32.DLL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE module = LoadLibraryA(c.name.c_str());
    EXPECT_EQ(module != nullptr, c.loads);
    if (module) {
      FreeLibrary(module);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
  }
}

}  // namespace
