/*
 * Converts GUIDs to and from their text form. Parsing moves one cursor through the text with
 * ReadHex and Expect, which advance it only when they succeed. The narrow parser and the wide
 * formatter convert characters and hand over to their counterparts.
 */
#include "Win/Guid.h"

#include <cstdio>

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at text[*at] into *value.
bool ReadHex(const std::u16string& text, size_t* at, int digits, uint32_t* value) {
  // Checked first, so the loop cannot index past the end. Callers ask for at most 8 digits, which
  // just fill the 32 bits of v.
  if (*at + digits > text.size()) return false;
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(text[*at + i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  *at += digits;
  *value = v;
  return true;
}

bool Expect(const std::u16string& text, size_t* at, char16_t c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

}  // namespace

bool GuidFromString(const std::u16string& text, GUID* guid) {
  size_t at = 0;
  bool braced = !text.empty() && text[0] == u'{';
  if (braced) at = 1;
  uint32_t d1, d2, d3, b;
  GUID g{};
  if (!ReadHex(text, &at, 8, &d1) || !Expect(text, &at, u'-')) return false;
  if (!ReadHex(text, &at, 4, &d2) || !Expect(text, &at, u'-')) return false;
  if (!ReadHex(text, &at, 4, &d3) || !Expect(text, &at, u'-')) return false;
  for (int i = 0; i < 8; ++i) {
    // The last group break falls after two of the eight bytes.
    if (i == 2 && !Expect(text, &at, u'-')) return false;
    if (!ReadHex(text, &at, 2, &b)) return false;
    g.Data4[i] = static_cast<BYTE>(b);
  }
  // An opening brace obliges a closing one; without it, a trailing brace fails the length check
  // below. The output is written only after all checks, so a failed parse leaves it untouched.
  if (braced && !Expect(text, &at, u'}')) return false;
  if (at != text.size()) return false;
  g.Data1 = d1;
  g.Data2 = static_cast<WORD>(d2);
  g.Data3 = static_cast<WORD>(d3);
  *guid = g;
  return true;
}

bool GuidFromString(const std::string& text, GUID* guid) {
  return GuidFromString(std::u16string(text.begin(), text.end()), guid);
}

std::string GuidToString(const GUID& g) {
  // The text takes 38 characters and a terminator.
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::u16string GuidToWideString(const GUID& guid) {
  std::string text = GuidToString(guid);
  return std::u16string(text.begin(), text.end());
}
