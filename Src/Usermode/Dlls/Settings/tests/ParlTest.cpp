/*
 * Tests the settings helper's two exports, first linked directly and then through the loaded
 * module. The registry tests write raw values into a sandbox and check termination, buffer limits
 * and access rights. The translation tests create or remove the file in the current directory and
 * look at the message boxes recorded since the last clear.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Kernel/Process.h"
#include "Parl.h"
#include "Testing/RegistrySandbox.h"
#include "User/Registry.h"
#include "User/WinUser.h"

namespace {

constexpr const char* kKey = "SOFTWARE\\Corvane Systems";
constexpr const char* kSubKey = "QuilloVIDEO Settings";

// The byte count is passed on unchanged, so a value can be stored with or without its terminator.
// The two key parts are joined here, while GetRegStringValue opens them one after the other.
void Put(HKEY root, const char* value, const void* data, DWORD bytes) {
  HKEY key;
  std::string path = std::string(kKey) + "\\" + kSubKey;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, value, 0, REG_SZ, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Each test starts from a clean registry, whatever ran before it.
class ParlRegistry : public ::testing::Test {
 protected:
  LumoTesting::RegistrySandbox registry;
};

TEST_F(ParlRegistry, GetRegStringValueReadsAndTerminatesWithinTheBuffer) {
  // The path has 8 characters, so 9 bytes include its terminator.
  Put(HKEY_LOCAL_MACHINE, "Path", "C:\\Video", 9);
  Put(HKEY_LOCAL_MACHINE, "Raw", "ABCD", 4);  // stored without its terminator
  char buffer[16];
  memset(buffer, '#', sizeof buffer);
  EXPECT_TRUE(GetRegStringValue(HKEY_LOCAL_MACHINE, kKey, kSubKey, "Path", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\Video");
  memset(buffer, '#', sizeof buffer);
  // Four bytes are read into room for five, so the zero goes to index 4.
  EXPECT_TRUE(GetRegStringValue(HKEY_LOCAL_MACHINE, kKey, kSubKey, "Raw", buffer, 5));
  EXPECT_STREQ(buffer, "ABCD");
  // The same four bytes now fill the whole buffer and the last one is not zero, so the call must
  // fail rather than return an unterminated text.
  EXPECT_FALSE(GetRegStringValue(HKEY_LOCAL_MACHINE, kKey, kSubKey, "Raw", buffer, 4));  // no room for the zero
  EXPECT_FALSE(GetRegStringValue(HKEY_LOCAL_MACHINE, kKey, "Missing", "Path", buffer, sizeof buffer));
  EXPECT_FALSE(GetRegStringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", kSubKey, "Path", buffer, sizeof buffer));
  EXPECT_FALSE(GetRegStringValue(HKEY_LOCAL_MACHINE, kKey, kSubKey, "Nothing", buffer, sizeof buffer));
}

TEST_F(ParlRegistry, OrdinaryUsersReadTheMachineKey) {
  Put(HKEY_LOCAL_MACHINE, "Path", "C:\\Video", 9);
  // The value is written before the scope begins, as creating it asks for full access to the
  // machine key. Inside the scope only the read is tested, which must succeed with the rights of
  // an ordinary user.
  Machine::ProcessScope user(Machine::CreateProcessContext("capture.exe", false));
  char buffer[16];
  EXPECT_TRUE(GetRegStringValue(HKEY_LOCAL_MACHINE, kKey, kSubKey, "Path", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\Video");
}

TEST(Parl, TranslateAsciiStringTellsAboutAMissingFile) {
  // The attach keeps the instance from which the message text is loaded, so it has to come before
  // the call.
  ASSERT_TRUE(ParlAttach(UserResources::AddLinkedModule("Parl", LumoModuleResources())));
  // Removing a file that does not exist is no error, so the test need not know whether an earlier
  // run left one.
  std::filesystem::remove(kTranslationFile);
  UserWindows::ClearMessageBoxes();
  EXPECT_EQ(TranslateAsciiString(0), 0u);
  auto shown = UserWindows::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Language Translation File (.unc,.asc) not found.");
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].type, MB_OK);

  // Any content will do, because the function only opens the file and closes it again. Its return
  // value is 0 in both cases, so the message box is the only visible difference.
  std::ofstream(kTranslationFile) << "x";
  UserWindows::ClearMessageBoxes();
  EXPECT_EQ(TranslateAsciiString(0), 0u);
  EXPECT_TRUE(UserWindows::MessageBoxesShown().empty());
  std::filesystem::remove(kTranslationFile);
  ParlDetach();
}

// GetProcAddress compares names exactly, so the plain names must be found and the decorated ones
// must not.
TEST(ParlModule, ExportsUnderTheirPlainNames) {
  const std::pair<const char*, const char*> names[] = {{"GetRegStringValue", "_GetRegStringValue@24"},
                                                       {"TranslateAsciiString", "_TranslateAsciiString@4"}};
  HMODULE m = LoadLibraryA("Parl");
  ASSERT_TRUE(m);
  for (auto [plain, decorated] : names) {
    EXPECT_TRUE(GetProcAddress(m, plain)) << plain;
    EXPECT_FALSE(GetProcAddress(m, decorated)) << decorated;
  }
  // Six arguments of 4 bytes each make the 24 in the decorated name.
  static_assert(sizeof(HKEY) + 3 * sizeof(LPCSTR) + sizeof(LPSTR) + sizeof(DWORD) == 24);
  // Its DllMain kept the instance: the message comes from the module's own strings.
  std::filesystem::remove(kTranslationFile);
  // Boxes recorded by earlier tests must go first, as the count below expects exactly one.
  UserWindows::ClearMessageBoxes();
  auto translate = reinterpret_cast<DWORD (*)(DWORD)>(reinterpret_cast<void*>(GetProcAddress(m, "TranslateAsciiString")));
  ASSERT_TRUE(translate);
  EXPECT_EQ(translate(0), 0u);
  auto shown = UserWindows::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Language Translation File (.unc,.asc) not found.");
  EXPECT_TRUE(FreeLibrary(m));
}

}  // namespace
