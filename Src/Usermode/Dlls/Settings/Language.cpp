/*
 * Chooses the text language at load and keeps the offset of its strings in a global record. Init
 * takes the stored setting or, without one, the user's default language; Select takes an id from
 * the caller. Both end in SetStringBase, which keeps id and offset in step.
 */
#include "Language.h"

#include <cstring>

#include "User/Locale.h"
#include "User/Module.h"
#include "User/VersionWord.h"

const LanguageRow g_LanguageTable[kLanguageCount] = {
    {9, 0, "ENG"},
    {7, 1000, "GER"},
    {12, 2000, "FRE"},
};

CLanguage g_Language;
const CSettingsEntry g_LanguageEntry("Software\\Corvane Systems\\QuilloVIDEO Settings", TRUE, "Language", REG_SZ);

namespace {
// The user's default language exists from this major version on.
constexpr DWORD kLangIdMajorVersion = 3;
typedef LANGID(WINAPI* GETUSERDEFAULTLANGID)();
}  // namespace

// The low byte of GetVersion is the major version. The entry is looked up at run time, so a kernel
// without it yields English instead of a failed load.
WORD CLanguage::DefaultLanguageId() {
  if ((GetVersion() & 0xFF) <= kLangIdMajorVersion) return kDefaultLanguage;
  HMODULE kernel = GetModuleHandleA("kernel32");
  auto query = kernel ? reinterpret_cast<GETUSERDEFAULTLANGID>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetUserDefaultLangID"))) : nullptr;
  return query ? query() : kDefaultLanguage;
}

void CLanguage::SetStringBase() {
  for (const LanguageRow& row : g_LanguageTable) {
    if (row.LanguageId == m_LanguageId) {
      m_StringBase = row.StringBase;
      return;
    }
  }
  m_LanguageId = g_LanguageTable[0].LanguageId;
  m_StringBase = g_LanguageTable[0].StringBase;
}

void CLanguage::Init() {
  WORD defaultId = DefaultLanguageId();
  char name[kSettingBytes + 1] = "";
  DWORD size = kSettingBytes;
  if (RegRead(g_LanguageEntry.m_hRoot, g_LanguageEntry.m_pszSubKey, g_LanguageEntry.m_pszValueName, name,
              g_LanguageEntry.m_dwType, &size)) {
    name[kSettingBytes] = '\0';  // a stored text need not carry its terminator
    // No row has id 0, so an unknown name ends in English and not in the user's default language.
    m_LanguageId = 0;
    for (const LanguageRow& row : g_LanguageTable)
      if (strcmp(row.Name, name) == 0) m_LanguageId = row.LanguageId;
  } else {
    m_LanguageId = PRIMARYLANGID(defaultId);
  }
  SetStringBase();
  m_Ready = TRUE;
}

void CLanguage::Select(WORD languageId) {
  m_LanguageId = languageId;
  SetStringBase();
}
