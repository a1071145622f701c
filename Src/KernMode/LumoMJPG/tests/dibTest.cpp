// The code scanners and copies of the codec mode on small byte fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dib.h"

namespace {

using Bytes = std::vector<UCHAR>;

ULONG Len(const Bytes& b) { return static_cast<ULONG>(b.size()); }

TEST(DibScanners, EndOfFrameSearches) {
  const struct {
    const char* name;
    Bytes data;
    // Offset just past the last D9 byte, or 0 when there is none. No FF is needed before it, so a
    // D9 at offset 0 gives 1.
    ULONG backwards;    // SearchEndOfFrame
    // Here FF and D9 must stand together. In "two fields" the pairs end at offsets 4 and 9, and
    // with one field the first of them is the answer.
    ULONG firstPair;    // SearchEndOfFrameTD, one field
    ULONG secondPair;   // SearchEndOfFrameTD, two fields
  } cases[] = {
      {"one field", {0xFF, 0xD8, 0x11, 0xFF, 0xD9, 0x00}, 5, 5, 0},
      {"two fields", {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 0x22, 0xFF, 0xD9}, 9, 4, 9},
      {"a lone D9 counts backwards only", {0xFF, 0xD8, 0xD9, 0x00}, 3, 0, 0},
      {"nothing", {0x00, 0x01, 0x02}, 0, 0, 0},
      {"D9 at offset 0 is not a pair", {0xD9, 0x00}, 1, 0, 0},
      {"empty", {}, 0, 0, 0},
  };
  // The empty case passes length 0 and possibly a null pointer, so the scanners must answer 0
  // without reading.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SearchEndOfFrame(c.data.data(), Len(c.data)), c.backwards);
    EXPECT_EQ(SearchEndOfFrameTD(c.data.data(), Len(c.data), FALSE), c.firstPair);
    EXPECT_EQ(SearchEndOfFrameTD(c.data.data(), Len(c.data), TRUE), c.secondPair);
  }
}

TEST(DibScanners, SecondFieldAndHeaderLength) {
  const struct {
    const char* name;
    Bytes data;
    // Offset of the D8 byte itself, not the one after it; 0 means no SOI.
    ULONG second;  // Search2ndField
    // A segment length counts its own two bytes: in "two segments" the walk goes 2, 2 + 2 + 4 = 8,
    // 8 + 2 + 2 = 12 and stops at 0x55. A cut or overlong segment gives 0, not the length so far.
    ULONG header;  // ScanHeaderLength
  } cases[] = {
      {"SOI then data", {0xFF, 0xD8, 0x00, 0x12}, 1, 2},
      {"two segments then data", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xDA, 0x00, 0x02, 0x55}, 1, 12},
      {"a marker code 0 ends the walk", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0x00, 0x33}, 1, 6},
      {"no SOI", {0xFF, 0xD9, 0x00}, 0, 0},
      {"a segment length beyond the data", {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0x00}, 1, 0},
      {"a marker cut at the end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}, 1, 0},
      {"a second SOI further on", {0x00, 0x00, 0x00, 0xFF, 0xD8}, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Search2ndField(c.data.data(), Len(c.data)), c.second);
    EXPECT_EQ(ScanHeaderLength(c.data.data(), Len(c.data)), c.header);
  }
}

TEST(DibScanners, DamageEndCodeZeroesTheLastD9BeforeTheLength) {
  Bytes data = {0xFF, 0xD9, 0x10, 0xFF, 0xD9, 0x20};
  // With length 4 the D9 at offset 4 is out of reach, so the one at offset 1 is zeroed and its
  // address returned.
  EXPECT_EQ(DamageEndCode(data.data(), 4), data.data() + 1);
  EXPECT_EQ(data, (Bytes{0xFF, 0x00, 0x10, 0xFF, 0xD9, 0x20}));
  Bytes none = {0x01, 0x02};
  EXPECT_EQ(DamageEndCode(none.data(), Len(none)), nullptr);
}

// Lines go bottom-up into the bitmap, each exactly its bytes long, whatever the packing.
TEST(DibCopies, MemCpy32WritesLinesUpwardsWithoutTouchingThePadding) {
  const Bytes source = {1, 2, 3, 4, 5, 6, 0xA, 0xA,  // line 0: 6 bytes packed into 8
                        7, 8, 9, 10, 11, 12, 0xA, 0xA};
  Bytes bitmap(2 * 9, 0xEE);  // stride 9 rounds down to 8
  MemCpy32(bitmap.data() + 8, source.data(), 6, 9, 2);
  EXPECT_EQ(bitmap, (Bytes{7, 8, 9, 10, 11, 12, 0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Source and destination share offset 6, which holds the first source byte and receives the last
  // one. It must be read before it is overwritten, and 7 bytes leave a tail after whole 32-bit
  // words.
  Bytes moved = {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
  MemCpy32B(moved.data(), moved.data() + 6, 7);
  EXPECT_EQ(Bytes(moved.begin(), moved.begin() + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
