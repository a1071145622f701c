/*
 * Holds the emulated user's default language in one atomic, so a test can change it while other
 * threads read.
 */
#include "User/Locale.h"

#include <atomic>

namespace {
constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);
std::atomic<LANGID> g_userDefault{kEnglishUs};
}  // namespace

LANGID GetUserDefaultLangID() { return g_userDefault; }

namespace UserLocale {
void SetUserDefaultLangID(LANGID id) { g_userDefault = id; }
void Reset() { g_userDefault = kEnglishUs; }
}  // namespace UserLocale
