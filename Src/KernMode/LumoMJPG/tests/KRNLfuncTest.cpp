/*
 * Table-driven checks of two wide-string helpers: each row gives an input and the expected result,
 * covering in-order key search and hex parsing of a set number of characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "KRNLfunc.h"

TEST(KRNLfunc, KeySearchFindsTheKeysCharactersInOrder) {
  struct Case {
    const char16_t* string;
    const char16_t* key;
    int after;  // index after the key, or -1 for not found
  } cases[] = {
      {u"PCI\\VEN_1234&DEV_5678&SUBSYS_0", u"DEV_", 17},
      {u"PCI\\VEN_1234&DEV_5678", u"VEN_", 8},
      {u"aXbYc", u"abc", 5},  // need not be adjacent
      {u"abc", u"cb", -1},    // order matters
      {u"abc", u"abcd", -1},
      {u"abc", u"", 0},
      {u"", u"a", -1},
  };
  for (const auto& c : cases) {
    std::u16string s = c.string;
    PWSTR found = KRNL_strbrkWC(s.data(), c.key);
    // A found key is compared as a pointer into s itself, so for VEN_ at index 4 the result must
    // be s.data() + 8.
    if (c.after < 0)
      EXPECT_EQ(found, nullptr) << static_cast<int>(s.size());
    else
      EXPECT_EQ(found, s.data() + c.after);
  }
}

TEST(KRNLfunc, HexConversionOfAGivenNumberOfCharacters) {
  struct Case {
    const char16_t* text;
    ULONG digits;
    BOOLEAN ok;
    ULONG value;
  } cases[] = {
      {u"00000416", 8, TRUE, 0x416}, {u"0000040c", 8, TRUE, 0x40C}, {u"DeadBeef", 8, TRUE, 0xDEADBEEF},
      {u"1234zz", 4, TRUE, 0x1234},  {u"12g4", 4, FALSE, 0},         {u"409", 8, FALSE, 0},
      {u"", 0, TRUE, 0},             {u"\u0141", 1, TRUE, 0xA},  // only the low byte counts ('A')
  };
  for (const auto& c : cases) {
    // The non-zero seed shows that success stores a value: the zero-digit row must turn 0xFFFF
    // into 0.
    ULONG v = 0xFFFF;
    EXPECT_EQ(KRNL_ConvertStringToLongWC(c.text, c.digits, &v), c.ok) << c.digits;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}
