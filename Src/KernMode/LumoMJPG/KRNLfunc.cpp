/*
 * Stateless wide-string scanning: one helper finds a position, the other parses hexadecimal
 * digits.
 */
#include "KRNLfunc.h"

PWSTR KRNL_strbrkWC(PWSTR string, PCWSTR key) {
  PWSTR at = string;
  for (PCWSTR k = key; *k; ++k) {
    while (*at && *at != *k) ++at;
    if (!*at) return nullptr;
    // Stepping past the match makes a repeated key character need a second occurrence.
    ++at;
  }
  return at;
}

namespace {
int HexValue(UCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

BOOLEAN KRNL_ConvertStringToLongWC(PCWSTR string, ULONG digits, PULONG value) {
  ULONG v = 0;
  *value = 0;
  for (ULONG i = 0; i < digits; ++i) {
    int d = HexValue(static_cast<UCHAR>(string[i] & 0xFF));
    // A terminator also stops here; *value keeps the digits so far, so "1G" leaves 1.
    if (d < 0) return FALSE;
    v = v * 16 + static_cast<ULONG>(d);
    *value = v;
  }
  return TRUE;
}
