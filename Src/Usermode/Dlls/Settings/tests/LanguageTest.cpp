/*
 * Checks how the language record is chosen from the stored setting, the user's default language
 * and the system version, and how it falls back to English. A parameterised suite covers the
 * choice at load, and single tests cover odd registry data, a missing system entry and later
 * selection. The tests build their own CLanguage objects, so the global record is not changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Language.h"
#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"
#include "User/Locale.h"
#include "User/Module.h"
#include "User/Resources.h"
#include "User/Registry.h"
#include "User/VersionApi.h"

namespace {

// Writes exactly the given number of bytes, so a test decides whether the stored text has a
// terminator.
void PutRaw(const void* data, DWORD bytes) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, g_LanguageEntry.m_pszSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Language", 0, REG_SZ, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  RegCloseKey(key);
}

struct LanguageCase {
  const char* setting;  // nullptr: no "Language" value
  LANGID userDefault;
  DWORD major;
  WORD id;
  DWORD base;
};

// Each test starts from a clean registry, whatever ran before it.
class LanguageTest : public ::testing::TestWithParam<LanguageCase> {
 protected:
  // Locale, version and injected faults are global to the process. Resetting them here also covers
  // tests that an assertion ended early.
  ~LanguageTest() override {
    UserLocale::Reset();
    UserVersion::ResetVersion();
    Machine::Modules::ClearInjections();
  }
  LumoTesting::RegistrySandbox registry;
};

class LanguageSetting : public ::testing::Test {
 protected:
  LumoTesting::RegistrySandbox registry;
};

TEST_P(LanguageTest, ChosenAtLoad) {
  const LanguageCase& c = GetParam();
  if (c.setting) PutRaw(c.setting, static_cast<DWORD>(strlen(c.setting) + 1));
  // Locale and version must be set before Init, which reads them once and keeps only the result.
  UserLocale::SetUserDefaultLangID(c.userDefault);
  UserVersion::SetVersion(c.major, 0, 1381, VER_PLATFORM_WIN32_NT);
  CLanguage language;
  language.Init();
  EXPECT_TRUE(language.m_Ready);
  EXPECT_EQ(language.m_LanguageId, c.id);
  EXPECT_EQ(language.m_StringBase, c.base);
}

// In the rows with a setting the user's default is another language, so the expected id shows
// which source won. A language id holds the primary language in its low ten bits: 0x040C gives 12,
// and 0x0410 gives 16, which has no row.
INSTANTIATE_TEST_SUITE_P(Settings, LanguageTest,
                         ::testing::Values(LanguageCase{"GER", 0x0409, 4, 7, 1000},
                                           LanguageCase{"FRE", 0x0407, 4, 12, 2000},
                                           LanguageCase{"ENG", 0x0407, 4, 9, 0},
                                           LanguageCase{"ger", 0x0407, 4, 9, 0},  // names are case-sensitive
                                           LanguageCase{"GERMAN", 0x0407, 4, 9, 0},
                                           LanguageCase{nullptr, 0x0407, 4, 7, 1000},
                                           LanguageCase{nullptr, 0x040C, 4, 12, 2000},
                                           LanguageCase{nullptr, 0x0410, 4, 9, 0},   // Italian: English
                                           LanguageCase{nullptr, 0x0407, 3, 9, 0}),  // too old to ask
                         [](const ::testing::TestParamInfo<LanguageCase>& info) {
                           // Test names must be unique. The default 0x0407 appears with major
                           // versions 4 and 3, so the version has to be part of the name.
                           std::string name = info.param.setting ? std::string("Setting") + info.param.setting
                                                                 : "Default" + std::to_string(info.param.userDefault);
                           return name + "Major" + std::to_string(info.param.major);
                         });

// Only the three letters are stored. Init reads into a zeroed buffer, so the comparison still
// finds the end of the text.
TEST_F(LanguageSetting, SettingWithoutTerminatorIsStillRead) {
  PutRaw("GER", 3);
  CLanguage language;
  language.Init();
  EXPECT_EQ(language.m_StringBase, 1000u);
}

// The user's default is German, so id 9 shows that the fallback was taken.
TEST_F(LanguageSetting, KernelWithoutTheDefaultLanguageEntryGivesEnglish) {
  UserLocale::SetUserDefaultLangID(0x0407);
  Machine::Modules::InjectMissingEntry("kernel32", "GetUserDefaultLangID");
  CLanguage language;
  language.Init();
  EXPECT_EQ(language.m_LanguageId, 9);
  // This fixture has no cleanup of its own for these globals, so the test undoes its changes
  // itself.
  Machine::Modules::ClearInjections();
  UserLocale::Reset();
}

// The ids 16 and 0 have no row: they must give base 0 and also change the id to 9, so that id and
// base still describe the same row.
TEST_F(LanguageSetting, SelectSetsTheBaseOrFallsBackToEnglish) {
  CLanguage language;
  const std::pair<WORD, DWORD> cases[] = {{7, 1000}, {12, 2000}, {9, 0}, {16, 0}, {0, 0}};
  for (auto [id, base] : cases) {
    language.Select(id);
    EXPECT_EQ(language.m_StringBase, base) << id;
    EXPECT_EQ(language.m_LanguageId, base ? id : 9) << id;
  }
}

TEST_F(LanguageSetting, EntryReadStoresOnlyWhatWasRead) {
  CSettingsEntry entry("Software\\Lumo\\Test", TRUE, "Speed", REG_DWORD);
  // The marker 77 must survive the failed read; a 0 here would mean that the value was written
  // although nothing was read.
  DWORD value = 77;
  EXPECT_FALSE(entry.Read(&value));
  EXPECT_EQ(value, 77u);
  DWORD stored = 12345;
  ASSERT_TRUE(RegWrite(HKEY_CURRENT_USER, "Software\\Lumo\\Test", "Speed", &stored, REG_DWORD, nullptr));
  EXPECT_TRUE(entry.Read(&value));
  EXPECT_EQ(value, 12345u);
}

}  // namespace
