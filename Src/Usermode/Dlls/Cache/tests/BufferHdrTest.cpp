/*
 * Checks the BUFFERHDR helpers on their own, with no cache or open file behind the headers. The
 * first tests pin down which fields each setter writes and which it must leave alone, then the
 * lower and upper limits of the lock count. A table then drives both containment tests, whose
 * answer is 2 when the request lies in the entry's valid window, 1 when it lies only in its
 * buffer, and 0 otherwise. Table handles and addresses are plain numbers, so the containment tests
 * must compare them without following them.
 */
#include "BufferHdr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

HANDLE FileKey(UINT_PTR key) { return reinterpret_cast<HANDLE>(key); }
// Widening through UINT_PTR keeps the number unsigned, so 0xFFFFE000 stays just below 4 GiB.
LPBYTE Addr(DWORD a) { return reinterpret_cast<LPBYTE>(static_cast<UINT_PTR>(a)); }

TEST(BufferHdr, ClearZeroesAllAndSetsSize) {
  BUFFERHDR h;
  // Stale non-zero bytes make a field or padding byte that BHDR_Clear missed show up in the loop,
  // which starts after the four bytes of cbSize.
  std::memset(&h, 0xAB, sizeof(h));
  BHDR_Clear(&h);
  EXPECT_EQ(h.cbSize, 40u);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&h);
  for (size_t i = 4; i < sizeof(h); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  BHDR_Clear(nullptr);  // tolerated
}

TEST(BufferHdr, SetFileKeepsDataLockCountAndOtherFlags) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  h.cbSize = 7;  // only BHDR_Clear writes it
  BYTE data[4];
  h.pData = data;
  h.wLockCount = 3;
  h.wFlags = BHDR_PINNED;
  h.dwOffset = 99;
  // The low half has its top bit set: sign-extending it would spoil the high half, and the
  // position would not be 0x1289ABCDEF. The length lands in both cbBuffer and dwLength, the old
  // offset 99 goes back to 0, and BHDR_POSVALID is added to the flags already there.
  EXPECT_EQ(BHDR_SetFile(&h, FileKey(5), 0x89ABCDEFu, 0x12, 4096), &h);
  EXPECT_EQ(h.hFile, FileKey(5));
  EXPECT_EQ(h.llPosition, 0x1289ABCDEFLL);
  EXPECT_EQ(h.cbBuffer, 4096u);
  EXPECT_EQ(h.dwLength, 4096);
  EXPECT_EQ(h.dwOffset, 0u);
  EXPECT_EQ(h.wFlags, BHDR_PINNED | BHDR_POSVALID);
  EXPECT_EQ(h.pData, data);
  EXPECT_EQ(h.wLockCount, 3);
  EXPECT_EQ(h.cbSize, 7u);
  EXPECT_EQ(BHDR_SetFile(nullptr, FileKey(5), 0, 0, 1), nullptr);
}

TEST(BufferHdr, SetFileHighWordMakesNegativePositions) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  // High half -1 over low half 0xFFFFFFF0 is the 64-bit value -16.
  BHDR_SetFile(&h, FileKey(1), 0xFFFFFFF0u, -1, 0);
  EXPECT_EQ(h.llPosition, -16);
}

TEST(BufferHdr, SetDataTouchesOnlyItsFields) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  BHDR_SetFile(&h, FileKey(2), 100, 0, 50);
  BYTE data[8];
  // A negative length is stored as it is; the containment rows below use such lengths for windows
  // that run backward from the offset.
  EXPECT_EQ(BHDR_SetData(&h, data, 3, -2), &h);
  EXPECT_EQ(h.pData, data);
  EXPECT_EQ(h.dwOffset, 3u);
  EXPECT_EQ(h.dwLength, -2);
  EXPECT_EQ(h.cbBuffer, 50u);
  EXPECT_EQ(h.llPosition, 100);
  EXPECT_EQ(BHDR_SetData(nullptr, data, 0, 0), nullptr);
}

TEST(BufferHdr, LockStopsAboveLimit) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  // The count is tested before it is raised: 0xFFF0 still goes to 0xFFF1, and from there a lock is
  // refused, which keeps the 16-bit count from wrapping to 0.
  h.wLockCount = 0xFFF0;
  EXPECT_EQ(BHDR_Lock(&h), 0);
  EXPECT_EQ(h.wLockCount, 0xFFF1);
  EXPECT_EQ(BHDR_Lock(&h), CACHE_E_FAIL);
  EXPECT_EQ(h.wLockCount, 0xFFF1);
  EXPECT_EQ(BHDR_Lock(nullptr), CACHE_E_FAIL);
}

TEST(BufferHdr, UnlockStopsAtZero) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  h.wLockCount = 2;
  // The result is the count that remains, so 0 comes back for the last unlock, for one too many
  // and for a null header alike.
  EXPECT_EQ(BHDR_Unlock(&h), 1);
  EXPECT_EQ(BHDR_Unlock(&h), 0);
  EXPECT_EQ(BHDR_Unlock(&h), 0);
  EXPECT_EQ(h.wLockCount, 0);
  EXPECT_EQ(BHDR_Unlock(nullptr), 0);
}

// One table for both containment tests. IsIn works on file positions (the request at
// llPosition + dwOffset), IsInCached on addresses (pData + dwOffset); each row is run through
// the test it names, with the entry built the same way for both.
struct ContainCase {
  const char* what;
  bool cached;            // BHDR_IsInCached instead of BHDR_IsIn
  LONGLONG entryStart;    // llPosition or pData
  DWORD entryBuffer;
  // The window starts this far into the buffer; a negative entryLength makes it end there instead.
  DWORD entryOffset;
  LONG entryLength;
  LONGLONG requestStart;  // llPosition or pData
  DWORD requestOffset;
  LONG requestLength;
  bool sameFile;
  LONG expected;
};

// GoogleTest finds this by argument type and prints the row's name instead of the struct's raw
// bytes.
void PrintTo(const ContainCase& c, std::ostream* os) { *os << c.what; }

// Fills pData or llPosition, not both; the other stays 0 from BHDR_Clear.
BUFFERHDR Make(bool cached, LONGLONG start, DWORD buffer, DWORD offset, LONG length, HANDLE file) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  h.hFile = file;
  if (cached)
    h.pData = Addr(static_cast<DWORD>(start));
  else
    h.llPosition = start;
  h.cbBuffer = buffer;
  h.dwOffset = offset;
  h.dwLength = length;
  return h;
}

class Containment : public ::testing::TestWithParam<ContainCase> {};

// At the window's edge, 10000 + 1192 = 11192 is still inside and gives 2, while one byte more
// gives 1. A backward request from 11192 with -2500 covers 8692..11192: before the window but
// within the buffer, so 1. With -5000 it reaches 6192, below the buffer, so 0.
TEST_P(Containment, Answers) {
  const ContainCase& c = GetParam();
  BUFFERHDR entry = Make(c.cached, c.entryStart, c.entryBuffer, c.entryOffset, c.entryLength, FileKey(1));
  // The request gets a cbBuffer of 0, so its extent must come from start, offset and length.
  BUFFERHDR request = Make(c.cached, c.requestStart, 0, c.requestOffset, c.requestLength,
                           FileKey(c.sameFile ? 1 : 2));
  LONG got = c.cached ? BHDR_IsInCached(&request, &entry) : BHDR_IsIn(&request, &entry);
  EXPECT_EQ(got, c.expected) << c.what;
}

// Entry for the file rows: buffer [8192, 16384), window [9192, 11192).
// Entry for the memory rows: buffer [0x10000, 0x12000), window [0x10100, 0x10200).
const ContainCase kContainCases[] = {
    {"whole window", false, 8192, 8192, 1000, 2000, 9192, 0, 2000, true, 2},
    {"ends exactly at window end", false, 8192, 8192, 1000, 2000, 10000, 0, 1192, true, 2},
    {"one byte past window end", false, 8192, 8192, 1000, 2000, 10000, 0, 1193, true, 1},
    {"start through dwOffset", false, 8192, 8192, 1000, 2000, 9000, 192, 100, true, 2},
    {"in buffer before window", false, 8192, 8192, 1000, 2000, 8192, 0, 100, true, 1},
    {"starts before entry, overlaps", false, 8192, 8192, 1000, 2000, 8000, 0, 2000, true, 0},
    {"runs past buffer end", false, 8192, 8192, 1000, 2000, 16000, 0, 1000, true, 0},
    {"ends exactly at buffer end", false, 8192, 8192, 1000, 2000, 16000, 0, 384, true, 1},
    {"zero length at first valid byte", false, 8192, 8192, 1000, 2000, 9192, 0, 0, true, 2},
    {"zero length at window end", false, 8192, 8192, 1000, 2000, 11192, 0, 0, true, 2},
    {"other file", false, 8192, 8192, 1000, 2000, 9192, 0, 100, false, 0},
    {"released entry (empty window at end)", false, 8192, 8192, 8192, 0, 9192, 0, 100, true, 1},
    {"backward request inside window", false, 8192, 8192, 1000, 2000, 11192, 0, -2000, true, 2},
    {"backward request reaching before window", false, 8192, 8192, 1000, 2000, 11192, 0, -2500, true, 1},
    {"backward request reaching before entry", false, 8192, 8192, 1000, 2000, 11192, 0, -5000, true, 0},
    {"backward window, same backward request", false, 8192, 8192, 3000, -2000, 11192, 0, -2000, true, 2},
    {"backward window, forward request inside", false, 8192, 8192, 3000, -2000, 9192, 0, 2000, true, 2},
    {"backward window, request past its end", false, 8192, 8192, 3000, -2000, 11000, 0, 500, true, 1},
    {"negative positions", false, -16384, 8192, 0, 8192, -10000, 0, 100, true, 2},

    {"memory: whole window", true, 0x10000, 0x2000, 0x100, 0x100, 0x10100, 0, 0x100, true, 2},
    {"memory: one byte past window", true, 0x10000, 0x2000, 0x100, 0x100, 0x10100, 0, 0x101, true, 1},
    {"memory: below buffer", true, 0x10000, 0x2000, 0x100, 0x100, 0xFF00, 0, 0x200, true, 0},
    {"memory: past buffer", true, 0x10000, 0x2000, 0x100, 0x100, 0x11F00, 0, 0x200, true, 0},
    {"memory: other file still found by address", true, 0x10000, 0x2000, 0x100, 0x100, 0x10100, 0, 0x10, false, 2},
    {"memory: backward window", true, 0x10000, 0x2000, 0x200, -0x100, 0x10100, 0, 0x100, true, 2},
    {"memory: backward request at window end", true, 0x10000, 0x2000, 0x100, 0x100, 0x10200, 0, -0x100, true, 2},
    {"memory: start wraps past 4 GiB into window", true, 0x10000, 0x2000, 0x100, 0x100, 0xFFFFFF00, 0x10200, 0x80,
     true, 2},
    {"memory: backward request below address 0", true, 0x0, 0x2000, 0x0, 0x100, 0x80, 0, -0x100, true, 0},
    {"memory: forward request past 4 GiB", true, 0xFFFFE000, 0x1000, 0, 0x1000, 0xFFFFE800, 0, 0x7FFFFFFF, true, 0},
};

// The memory rows fix how 32-bit addresses wrap. A start may wrap: 0xFFFFFF00 + 0x10200 becomes
// 0x10100, inside the window. An end may not: 0xFFFFE800 + 0x7FFFFFFF cut to 32 bits would be
// 0x7FFFE7FF, which looks lower than the buffer's end at 0xFFFFF000 and would pass for contained,
// yet the answer has to be 0.
INSTANTIATE_TEST_SUITE_P(Table, Containment, ::testing::ValuesIn(kContainCases));

// A null on either side reads as not contained, the same 0 as a miss.
TEST(BufferHdr, ContainmentToleratesNull) {
  BUFFERHDR h;
  BHDR_Clear(&h);
  EXPECT_EQ(BHDR_IsIn(nullptr, &h), 0);
  EXPECT_EQ(BHDR_IsIn(&h, nullptr), 0);
  EXPECT_EQ(BHDR_IsInCached(nullptr, &h), 0);
  EXPECT_EQ(BHDR_IsInCached(&h, nullptr), 0);
}

}  // namespace
