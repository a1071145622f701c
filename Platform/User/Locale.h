// The user's default language of the emulated machine (GetUserDefaultLangID), settable by tests.
#pragma once

#include "Win/WinTypes.h"

typedef WORD LANGID;

#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3FF)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)

#define LANG_NEUTRAL 0x00
#define LANG_GERMAN 0x07
#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0C
#define LANG_ITALIAN 0x10
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02

// 0x0409 (English, United States) unless a test set another.
LANGID GetUserDefaultLangID();

namespace UserLocale {
void SetUserDefaultLangID(LANGID id);
void Reset();
}  // namespace UserLocale
