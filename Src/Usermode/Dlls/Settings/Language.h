// The language of the disk test's texts: the record that picks the string set, the table of the
// three string sets, and the per-user setting that chooses one at load.
#pragma once

#include "SettingsEntry.h"
#include "Win/WinTypes.h"

struct LanguageRow {
  WORD LanguageId;   // primary language id
  DWORD StringBase;  // added to every string resource id
  const char* Name;  // as stored in the "Language" setting
};

constexpr int kLanguageCount = 3;
extern const LanguageRow g_LanguageTable[kLanguageCount];

class CLanguage {
 public:
  static constexpr WORD kDefaultLanguage = 9;  // English
  // Bytes of the "Language" value read at most.
  static constexpr DWORD kSettingBytes = 80;

  // Default id from the platform, then the "Language" setting; marks the record ready.
  void Init();
  // The string base of the row with the record's id; the first row (English) when none has it.
  void SetStringBase();
  // Sets the id and its base (SelectLanguage).
  void Select(WORD languageId);

  WORD m_LanguageId = kDefaultLanguage;
  DWORD m_StringBase = 0;
  BOOL m_Ready = FALSE;

 private:
  static WORD DefaultLanguageId();
};

extern CLanguage g_Language;
// HKEY_CURRENT_USER\Software\Corvane Systems\QuilloVIDEO Settings, "Language", REG_SZ.
extern const CSettingsEntry g_LanguageEntry;
