/*
 * Checks CBitArray through its public calls: single bits, inclusive ranges, searches, counts,
 * copies and words supplied by the caller. The cases set up a small pattern, act on it, and
 * compare a search result, a count or the full list from SetBits, which also reveals a stray
 * change elsewhere. Sizes such as 33, 70 and 100 leave the last 32-bit word partly used, where
 * clipping and tail rules matter. Each test builds its own arrays, so the order of tests does not
 * matter.
 */
#include "BitArray.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr DWORD kNone = CBitArray::kNotFound;

// Builds an array from a string of '0' and '1', bit 0 first.
void Fill(CBitArray& a, const char* bits) {
  // Zeros are skipped, not written, so the array must start clear; it may be longer than the
  // string, and the bits past it stay clear.
  for (DWORD i = 0; bits[i]; ++i)
    if (bits[i] == '1') a.Set(i);
}

std::vector<DWORD> SetBits(const CBitArray& a) {
  std::vector<DWORD> out;
  for (DWORD i = 0; i < a.Last(); ++i)
    if (a.Is(i)) out.push_back(i);
  return out;
}

TEST(BitArray, DefaultHas255ClearBitsInEightWords) {
  CBitArray a;
  EXPECT_TRUE(a.Valid());
  // Last() is the bit count, one more than the highest valid index: below, 254 is accepted and 255
  // refused.
  EXPECT_EQ(a.Last(), 255u);
  EXPECT_EQ(a.NextSet(0), kNone);
  EXPECT_EQ(a.NextReset(0), 0u);
  EXPECT_EQ(a.CountSet(1000), 0u);
  // The eighth word holds bits 224..254.
  EXPECT_EQ(a.Set(254), 0);
  EXPECT_EQ(a.NextSet(0), 254u);
  EXPECT_EQ(a.Set(255), CACHE_E_FAIL);
}

// A copy has words of its own: changing either leaves the other as it was, and both free only
// their own (a shared word array would be freed twice). A copy of caller words owns its copy.
TEST(BitArray, ACopyHasItsOwnWords) {
  CBitArray a(70);
  Fill(a, "1010000000000000000000000000000000000000000000000000000000000000000001");
  {
    CBitArray copy(a);
    EXPECT_EQ(copy.Last(), 70u);
    EXPECT_EQ(SetBits(copy), SetBits(a));
    copy.Set(5);
    a.Reset(0);
    EXPECT_EQ(SetBits(copy), (std::vector<DWORD>{0, 2, 5, 69}));
    EXPECT_EQ(SetBits(a), (std::vector<DWORD>{2, 69}));
  }
  EXPECT_EQ(SetBits(a), (std::vector<DWORD>{2, 69}));
  DWORD words[1] = {0x3};
  CBitArray* copy = nullptr;
  {
    // The source is gone before the copy is used, so a copy that still leaned on it would fail
    // here.
    CBitArray borrowed(words, 32);
    copy = new CBitArray(borrowed);
  }
  copy->Set(4);
  EXPECT_EQ(words[0], 0x3u);
  EXPECT_EQ(SetBits(*copy), (std::vector<DWORD>{0, 1, 4}));
  delete copy;
}

TEST(BitArray, SingleBitsAndRangeChecks) {
  CBitArray a(40);
  EXPECT_EQ(a.Set(33), 0);
  EXPECT_TRUE(a.Is(33));
  EXPECT_FALSE(a.Is(32));
  EXPECT_FALSE(a.Is(40));
  EXPECT_EQ(a.Reset(33), 0);
  EXPECT_FALSE(a.Is(33));
  // XOR with FALSE leaves the bit as it was; with TRUE it flips it.
  EXPECT_EQ(a.XOR(5, FALSE), 0);
  EXPECT_FALSE(a.Is(5));
  EXPECT_EQ(a.XOR(5, TRUE), 0);
  EXPECT_TRUE(a.Is(5));
  EXPECT_EQ(a.XOR(5, TRUE), 0);
  EXPECT_FALSE(a.Is(5));
  EXPECT_EQ(a.Reset(40), CACHE_E_FAIL);
  EXPECT_EQ(a.XOR(40, TRUE), CACHE_E_FAIL);
}

TEST(BitArray, SetRangeClipsToCountAndFailsPastIt) {
  CBitArray a(100);
  // Both ends are inclusive and the end is clipped to 99, which sets 100 - 5 = 95 bits.
  EXPECT_EQ(a.SetRange(5, 1000, TRUE), 0);
  EXPECT_EQ(a.NextSet(0), 5u);
  EXPECT_EQ(a.NextReset(5), kNone);
  EXPECT_EQ(a.CountSet(100), 95u);
  EXPECT_EQ(a.SetRange(200, 300, TRUE), CACHE_E_FAIL);
  EXPECT_EQ(a.SetRange(10, 9, TRUE), CACHE_E_FAIL);
}

TEST(BitArray, SetRangeInsideOneWordTouchesNothingElse) {
  CBitArray a(64);
  // Bits 0, 31, 32 and 63, the edges of both words, must survive the range calls.
  Fill(a, "1000000000000000000000000000000110000000000000000000000000000001");
  EXPECT_EQ(a.Set(3, 6), 0);
  EXPECT_EQ(SetBits(a), (std::vector<DWORD>{0, 3, 4, 5, 6, 31, 32, 63}));
  EXPECT_EQ(a.Reset(4, 5), 0);
  EXPECT_EQ(SetBits(a), (std::vector<DWORD>{0, 3, 6, 31, 32, 63}));
}

TEST(BitArray, SetRangeAcrossWords) {
  CBitArray a(200);
  // Covers part of word 0, all of words 1 to 3 and part of word 4: 130 - 30 + 1 = 101 bits.
  EXPECT_EQ(a.Set(30, 130), 0);
  EXPECT_EQ(a.NextSet(0), 30u);
  EXPECT_EQ(a.NextReset(30), 131u);
  EXPECT_EQ(a.CountSet(200), 101u);
  EXPECT_EQ(a.Reset(31, 129), 0);
  EXPECT_EQ(SetBits(a), (std::vector<DWORD>{30, 130}));
}

TEST(BitArray, SearchesIgnoreUnusedTailBits) {
  // Clear(TRUE) sets whole bytes, so bits 33..39 of a 33-bit array are set too.
  CBitArray a(33);
  a.Clear(TRUE);
  EXPECT_EQ(a.NextReset(0), kNone);
  EXPECT_EQ(a.FindFree(1), kNone);
  EXPECT_EQ(a.CountSet(1000), 33u);
  a.Clear(FALSE);
  EXPECT_EQ(a.NextSet(0), kNone);
  EXPECT_EQ(a.NextSet(33), kNone);
  EXPECT_EQ(a.NextReset(33), kNone);
}

TEST(BitArray, NextSearchesStartAtFrom) {
  CBitArray a(96);
  Fill(a, "0110");
  a.Set(70);
  EXPECT_EQ(a.NextSet(0), 1u);
  // The start itself counts: bit 2 is set, so the search from 2 answers 2.
  EXPECT_EQ(a.NextSet(2), 2u);
  EXPECT_EQ(a.NextSet(3), 70u);
  EXPECT_EQ(a.NextSet(71), kNone);
  EXPECT_EQ(a.NextReset(1), 3u);
  EXPECT_EQ(a.NextReset(70), 71u);
}

TEST(BitArray, FindFreeRuns) {
  CBitArray a(9);
  // Free runs are 2..3 and 5..8, so a request for 3 skips the first run and 5 fits nowhere.
  Fill(a, "110010000");
  EXPECT_EQ(a.FindFree(3), 5u);
  EXPECT_EQ(a.FindFree(4), 5u);
  EXPECT_EQ(a.FindFree(5), kNone);
  EXPECT_EQ(a.FindFree(2), 2u);
  EXPECT_EQ(a.FindFree(0), 2u);
}

TEST(BitArray, FindFreeAcrossWordsAndAtTheEnd) {
  CBitArray a(70);
  // Leaves two free runs that cross a word boundary: 30..39, ten bits, and 61..69, nine bits
  // ending at the count.
  a.Set(0, 29);
  a.Set(40, 60);
  EXPECT_EQ(a.FindFree(10), 30u);
  EXPECT_EQ(a.FindFree(11), kNone);  // 61..69 holds only 9
  a.Set(30, 32);                      // now 33..39 holds 7
  EXPECT_EQ(a.FindFree(7), 33u);
  EXPECT_EQ(a.FindFree(8), 61u);      // the run that ends at the count
  EXPECT_EQ(a.FindFree(9), 61u);
  EXPECT_EQ(a.FindFree(10), kNone);
}

TEST(BitArray, CountSetWithLimit) {
  CBitArray a(50);
  Fill(a, "1110001");
  a.Set(49);
  // The argument limits how many leading bits are looked at: 7 covers bits 0..6, and 49 stops just
  // before bit 49.
  EXPECT_EQ(a.CountSet(50), 5u);
  EXPECT_EQ(a.CountSet(2), 2u);
  EXPECT_EQ(a.CountSet(7), 4u);
  EXPECT_EQ(a.CountSet(49), 4u);
}

TEST(BitArray, CallerWordsAreUsedAndNotFreed) {
  DWORD words[2] = {0x5, 0};
  {
    CBitArray a(words, 64);
    EXPECT_TRUE(a.Is(0));
    EXPECT_TRUE(a.Is(2));
    a.Set(63);
  }
  // Bit 63 is the top bit of the second word, still readable here because the array wrote into the
  // caller's storage.
  EXPECT_EQ(words[1], 0x80000000u);
  CBitArray none(nullptr, 10);
  EXPECT_FALSE(none.Valid());
  EXPECT_EQ(none.Set(1), CACHE_E_FAIL);
  EXPECT_EQ(none.SetRange(0, 5, TRUE), CACHE_E_FAIL);
  EXPECT_EQ(none.NextReset(0), kNone);
  EXPECT_FALSE(none.Is(0));
}

TEST(BitArray, AssignCopiesWholeBytesOfTheShorterCount) {
  CBitArray src(20);
  src.Set(0, 19);
  CBitArray dst(12);
  dst = src;  // 12 / 8 = one byte: bits 0..7
  EXPECT_EQ(SetBits(dst), (std::vector<DWORD>{0, 1, 2, 3, 4, 5, 6, 7}));
  CBitArray wide(40);
  wide.Set(39);
  wide.Set(src);  // 20 / 8 = two bytes: bits 0..15; bit 39 stays
  // 16 copied bits plus bit 39; source bits 16..19 sit in an incomplete byte and are left out.
  EXPECT_EQ(wide.CountSet(40), 17u);
  EXPECT_TRUE(wide.Is(39));
  EXPECT_FALSE(wide.Is(16));
}

}  // namespace
