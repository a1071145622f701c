/*
 * Converts text between UTF-8 and UTF-16, folds case, and initializes, appends, copies and
 * compares counted strings. Widen and Narrow do their work code point by code point through
 * DecodeUtf8 and AppendUtf8, and both case-blind comparisons go through ToUpper, so kernel
 * routines and host helpers agree on names. The functions keep no state of their own. The Init
 * routines report oversized text to Verifier::Fail, while the other Rtl routines answer with a
 * status or cut the text.
 */
#include "Win/Strings.h"

#include <cstring>

#include "Win/Verifier.h"

namespace WinStrings {

namespace {

// Decodes one UTF-8 sequence at text[i]; an invalid or cut-off sequence yields its first byte
// as a Latin-1 character.
char32_t DecodeUtf8(const unsigned char* text, size_t length, size_t* i) {
  unsigned char lead = text[*i];
  // Number of continuation bytes. Leads 0xC0, 0xC1 and those above 0xF4 get 0, because they could
  // only start overlong or out-of-range sequences.
  size_t need = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : 0;
  // The last continuation byte must lie inside the text: a two-byte lead at index 4 of 5 bytes
  // gives 4 + 1 >= 5 and is taken as Latin-1.
  if (lead < 0x80 || need == 0 || *i + need >= length) {
    ++*i;
    return lead;
  }
  // Keeps the payload bits of the lead: mask 0x1F, 0x0F or 0x07 for need 1, 2 or 3. C3 A9 gives 3,
  // then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = lead & (0x3F >> need);
  for (size_t k = 1; k <= need; ++k) {
    unsigned char c = text[*i + k];
    if ((c & 0xC0) != 0x80) {
      // Consumes the lead alone, so the byte that broke the sequence is decoded afresh: C3 41
      // yields U+00C3 and then 'A'.
      ++*i;
      return lead;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Two-byte forms need no check, since leads start at 0xC2. Encoded surrogates pass, which lets a
  // lone surrogate written by Narrow come back through Widen.
  bool overlong = (need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF));
  if (overlong) {
    ++*i;
    return lead;
  }
  *i += need + 1;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Widen(const char* text, size_t length) {
  std::u16string out;
  if (!text) return out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    char32_t cp = DecodeUtf8(bytes, length, &i);
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction: U+1F600 becomes 0xF600, whose halves 0x3D
      // and 0x200 give D83D DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::u16string Widen(const std::string& text) { return Widen(text.data(), text.size()); }

std::string Narrow(const char16_t* text, size_t length) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    // Joins only a complete high and low pair. A lone surrogate falls through and is encoded as an
    // ordinary three-byte value.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Narrow(const std::u16string& text) { return Narrow(text.data(), text.size()); }

std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  // Length counts bytes, so the division turns it into characters and drops an odd last byte.
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

std::string FromAnsiString(PCANSI_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::string(s->Buffer, s->Length);
}

size_t WideLength(PCWSTR text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

char16_t ToUpper(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  // 0xF7 is the division sign and has no case; its counterpart 0xD7 is the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  // In these ranges the capital has the even code, so clearing the low bit folds a pair: 0x101
  // becomes 0x100.
  bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  if (evenUpper) return static_cast<char16_t>(c & ~1u);
  // Here the capital has the odd code: 0x13A becomes 0x139, and 0x139 stays.
  bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (oddUpper) return (c & 1) ? c : static_cast<char16_t>(c - 1);
  // Final sigma (0x3C2) is left alone because 0x3A2 is not an assigned character.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  // Comparing sizes first is valid because ToUpper maps one unit to exactly one unit.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

std::u16string UpperCase(const std::u16string& text) {
  std::u16string out(text);
  for (auto& c : out) c = ToUpper(c);
  return out;
}

}  // namespace WinStrings

VOID RtlInitUnicodeString(PUNICODE_STRING destinationString, PCWSTR sourceString) {
  // The string borrows the caller's text without copying it, so the text must outlive the counted
  // string.
  destinationString->Buffer = const_cast<PWSTR>(sourceString);
  if (!sourceString) {
    destinationString->Length = destinationString->MaximumLength = 0;
    return;
  }
  size_t bytes = WinStrings::WideLength(sourceString) * sizeof(WCHAR);
  // The limit is 0xFFFC bytes, so that MaximumLength, which includes the terminator, is at most
  // 0xFFFE and fits a USHORT.
  if (bytes > kMaxUnicodeStringBytes - sizeof(WCHAR)) {
    Verifier::Fail("RtlInitUnicodeString: text of %zu bytes does not fit a counted string", bytes);
    // Reached only while a Capture is active. Clipping keeps the casts below from wrapping to a
    // small length.
    bytes = kMaxUnicodeStringBytes - sizeof(WCHAR);
  }
  destinationString->Length = static_cast<USHORT>(bytes);
  destinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

VOID RtlInitAnsiString(PANSI_STRING destinationString, PCSTR sourceString) {
  destinationString->Buffer = const_cast<PCHAR>(sourceString);
  if (!sourceString) {
    destinationString->Length = destinationString->MaximumLength = 0;
    return;
  }
  size_t bytes = std::strlen(sourceString);
  if (bytes > kMaxAnsiStringBytes - 1u) {
    Verifier::Fail("RtlInitAnsiString: text of %zu bytes does not fit a counted string", bytes);
    bytes = kMaxAnsiStringBytes - 1u;
  }
  destinationString->Length = static_cast<USHORT>(bytes);
  destinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
}

namespace {

// Appends `bytes` bytes of wide text; the terminator is written only when room is left.
NTSTATUS AppendWide(PUNICODE_STRING destination, const WCHAR* text, size_t bytes) {
  if (bytes == 0) return STATUS_SUCCESS;
  // Tested before any write, so a failed append leaves the destination as it was.
  if (destination->Length + bytes > destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  auto* at = reinterpret_cast<BYTE*>(destination->Buffer) + destination->Length;
  // memmove allows the source to overlap the destination, as when a string is appended to itself.
  std::memmove(at, text, bytes);
  destination->Length = static_cast<USHORT>(destination->Length + bytes);
  if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
    destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
  if (!source) return STATUS_SUCCESS;
  return AppendWide(destination, source, WinStrings::WideLength(source) * sizeof(WCHAR));
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
  if (!source || source->Length == 0) return STATUS_SUCCESS;
  return AppendWide(destination, source->Buffer, source->Length & ~1u);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  // Room for the longest case, 32 binary digits of a ULONG.
  WCHAR digits[33];
  size_t n = 0;
  // Digits come out lowest first and are reversed when stored. The loop body runs at least once,
  // so zero gives "0".
  do {
    ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
    value /= base;
  } while (value != 0);
  // 255 in base 10 needs (3 + 1) * 2 = 8 bytes; with less the string stays untouched.
  if ((n + 1) * sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (size_t i = 0; i < n; ++i) string->Buffer[i] = digits[n - 1 - i];
  string->Buffer[n] = 0;
  string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

VOID RtlCopyUnicodeString(PUNICODE_STRING destinationString, PCUNICODE_STRING sourceString) {
  if (!sourceString || !sourceString->Buffer) {
    destinationString->Length = 0;
    return;
  }
  USHORT bytes = sourceString->Length;
  if (bytes > destinationString->MaximumLength) bytes = destinationString->MaximumLength;
  // Keeps whole characters: with MaximumLength 7 and a 10-byte source, 6 bytes are copied and no
  // terminator fits.
  bytes &= ~1u;
  std::memmove(destinationString->Buffer, sourceString->Buffer, bytes);
  destinationString->Length = bytes;
  if (bytes + sizeof(WCHAR) <= destinationString->MaximumLength) destinationString->Buffer[bytes / sizeof(WCHAR)] = 0;
}

WCHAR RtlUpcaseUnicodeChar(WCHAR sourceCharacter) { return WinStrings::ToUpper(sourceCharacter); }

LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive) {
  size_t n1 = string1->Length / sizeof(WCHAR), n2 = string2->Length / sizeof(WCHAR);
  size_t n = n1 < n2 ? n1 : n2;
  for (size_t i = 0; i < n; ++i) {
    WCHAR a = string1->Buffer[i], b = string2->Buffer[i];
    if (caseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    // Both units are 16 bits wide, so the difference cannot overflow a LONG.
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive) {
  if (string1->Length != string2->Length) return FALSE;
  return RtlCompareUnicodeString(string1, string2, caseInSensitive) == 0 ? TRUE : FALSE;
}
