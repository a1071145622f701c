/*
 * Checks the counted-string routines, the UTF-8 and UTF-16 conversions and the GUID text functions
 * against fixed expected values. Tests that write into a string do so through a small fixture
 * whose marked storage shows whether a terminator was written, which the counted text alone cannot
 * show. Each test builds its own strings, so the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "Win/Guid.h"
#include "Win/Strings.h"

namespace {

// A counted string over a fixed buffer whose unused tail is marked, to see what is written.
struct Buffer {
  // The limit is in bytes, two per WCHAR, and must not exceed the 128 bytes of storage. The string
  // points into this same object, so a copy would still refer to the original's storage.
  explicit Buffer(USHORT maxBytes) {
    for (auto& c : storage) c = u'#';
    s.Buffer = storage;
    s.Length = 0;
    s.MaximumLength = maxBytes;
  }
  std::u16string Text() const { return WinStrings::FromUnicodeString(&s); }
  WCHAR storage[64];
  UNICODE_STRING s;
};

}  // namespace

TEST(Strings, InitCountsBytesWithoutTheTerminator) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, u"Board1");
  EXPECT_EQ(u.Length, 12);
  EXPECT_EQ(u.MaximumLength, 14);
  RtlInitUnicodeString(&u, nullptr);
  EXPECT_EQ(u.Length, 0);
  EXPECT_EQ(u.MaximumLength, 0);
  EXPECT_EQ(u.Buffer, nullptr);
  ANSI_STRING a;
  RtlInitAnsiString(&a, "abc");
  EXPECT_EQ(a.Length, 3);
  EXPECT_EQ(a.MaximumLength, 4);
}

TEST(Strings, AppendRefusesWhatDoesNotFitAndTerminatesOnlyWithRoom) {
  Buffer b(12);  // six characters
  ASSERT_EQ(RtlAppendUnicodeToString(&b.s, u"Board"), STATUS_SUCCESS);
  EXPECT_EQ(b.Text(), u"Board");
  EXPECT_EQ(b.storage[5], 0);
  // "Board" uses 10 of the 12 bytes and "12" needs 4 more, so the append is refused whole instead
  // of cut to one character.
  EXPECT_EQ(RtlAppendUnicodeToString(&b.s, u"12"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(b.Text(), u"Board");  // unchanged
  UNICODE_STRING one;
  RtlInitUnicodeString(&one, u"1");
  ASSERT_EQ(RtlAppendUnicodeStringToString(&b.s, &one), STATUS_SUCCESS);
  EXPECT_EQ(b.Text(), u"Board1");
  EXPECT_EQ(b.storage[6], u'#');  // full: no terminator written past MaximumLength
  EXPECT_EQ(RtlAppendUnicodeToString(&b.s, nullptr), STATUS_SUCCESS);
}

TEST(Strings, IntegerToUnicodeStringBasesAndRoom) {
  struct Case {
    ULONG value, base;
    const char16_t* text;
  } cases[] = {{0, 10, u"0"}, {7, 0, u"7"}, {4294967295u, 10, u"4294967295"}, {0x1A2B, 16, u"1A2B"}, {5, 2, u"101"},
               {8, 8, u"10"}};
  for (const auto& c : cases) {
    Buffer b(40);
    ASSERT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &b.s), STATUS_SUCCESS) << c.value;
    EXPECT_EQ(b.Text(), c.text);
  }
  Buffer small(4);  // "12" needs 6 bytes with its terminator
  // Unlike the append above, the conversion insists on room for the terminator: the two digits
  // alone would fill the 4 bytes exactly.
  EXPECT_EQ(RtlIntegerToUnicodeString(12, 10, &small.s), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(small.s.Length, 0);
  Buffer b(40);
  EXPECT_EQ(RtlIntegerToUnicodeString(12, 3, &b.s), STATUS_INVALID_PARAMETER);
}

TEST(Strings, CopyTruncatesToTheDestination) {
  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"DriverParameters");
  // Eight bytes hold four characters, so the copy keeps "Driv" and leaves the fifth position
  // marked, with no terminator.
  Buffer b(8);
  RtlCopyUnicodeString(&b.s, &src);
  EXPECT_EQ(b.Text(), u"Driv");
  EXPECT_EQ(b.storage[4], u'#');
  RtlCopyUnicodeString(&b.s, nullptr);
  EXPECT_EQ(b.s.Length, 0);
}

TEST(Strings, CompareWithAndWithoutCase) {
  UNICODE_STRING a, b, c;
  RtlInitUnicodeString(&a, u"VideoLoop");
  RtlInitUnicodeString(&b, u"VIDEOLOOP");
  RtlInitUnicodeString(&c, u"VideoLoo");
  EXPECT_EQ(RtlCompareUnicodeString(&a, &b, TRUE), 0);
  EXPECT_NE(RtlCompareUnicodeString(&a, &b, FALSE), 0);
  // The shorter string is a prefix of the longer one, so length decides the order.
  EXPECT_GT(RtlCompareUnicodeString(&a, &c, TRUE), 0);
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_TRUE(WinStrings::EqualNoCase(u"Générique", u"GÉNÉRIQUE"));
}

TEST(Strings, Utf8RoundTripAndLatin1Fallback) {
  std::string text = "Le matériel n'a pas été trouvé \xF0\x9F\x8E\xA5";
  std::u16string wide = WinStrings::Widen(text);
  EXPECT_EQ(wide.substr(0, 9), u"Le matéri");
  EXPECT_EQ(WinStrings::Narrow(wide), text);
  // 0xE9 would start a three-byte sequence, but "t" is no continuation byte.
  EXPECT_EQ(WinStrings::Widen("\xE9t\xE9"), u"été");  // not UTF-8: bytes kept as Latin-1
  EXPECT_EQ(WinStrings::Widen("\xC3"), u"\u00C3");     // cut-off sequence
}

TEST(Guid, ParseAndFormat) {
  GUID g;
  ASSERT_TRUE(GuidFromString("{9842A4FA-4992-402A-99DE-0633DA71C23D}", &g));
  EXPECT_EQ(g.Data1, 0x9842A4FAu);
  EXPECT_EQ(g.Data2, 0x4992);
  EXPECT_EQ(g.Data3, 0x402A);
  // Data4 takes the last two groups byte by byte in text order, from 99 DE to C2 3D.
  EXPECT_EQ(g.Data4[0], 0x99);
  EXPECT_EQ(g.Data4[7], 0x3D);
  EXPECT_EQ(GuidToString(g), "{9842A4FA-4992-402A-99DE-0633DA71C23D}");
  GUID lower;
  // Braces are optional and lower-case digits are accepted, while formatting gives upper case with
  // braces.
  ASSERT_TRUE(GuidFromString(u"9842a4fa-4992-402a-99de-0633da71c23d", &lower));
  EXPECT_EQ(lower, g);
  // In order: closing brace missing, last dash missing, a non-hex digit, trailing text, no text.
  for (const char* bad : {"{9842A4FA-4992-402A-99DE-0633DA71C23D", "{9842A4FA-4992-402A-99DE0633DA71C23D}",
                          "{9842A4FG-4992-402A-99DE-0633DA71C23D}", "{9842A4FA-4992-402A-99DE-0633DA71C23D}x", ""}) {
    EXPECT_FALSE(GuidFromString(bad, &g)) << bad;
  }
}
