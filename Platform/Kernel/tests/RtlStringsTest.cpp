/*
 * Checks conversions between 8-bit and UTF-16 counted strings, into a caller's buffer or into one
 * allocated from pool. An allocated result belongs to the caller until the matching RtlFree call.
 */
#include <gtest/gtest.h>

#include "Kernel/Pool.h"
#include "Win/Strings.h"

TEST(RtlStrings, AnsiToUnicodeIntoAFixedBufferNeedsRoomForTheTerminator) {
  ANSI_STRING a;
  RtlInitAnsiString(&a, "Board");
  WCHAR storage[6];
  // Five characters need 10 bytes and the terminator 2 more, so a maximum of 10 overflows and 12
  // just fits.
  UNICODE_STRING u{0, 10, storage};
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &a, FALSE), STATUS_BUFFER_OVERFLOW);
  u.MaximumLength = 12;
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(WinStrings::FromUnicodeString(&u), u"Board");
  EXPECT_EQ(storage[5], 0);
}

TEST(RtlStrings, AllocatedConversionsComeFromPoolAndAreFreed) {
  size_t before = Machine::Pool::OutstandingCount();
  ANSI_STRING a;
  RtlInitAnsiString(&a, "Générique");
  UNICODE_STRING u;
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(WinStrings::FromUnicodeString(&u), u"Générique");
  EXPECT_EQ(Machine::Pool::OutstandingCount(), before + 1);
  ANSI_STRING back;
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &u, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(WinStrings::FromAnsiString(&back), "Générique");
  RtlFreeUnicodeString(&u);
  RtlFreeAnsiString(&back);
  EXPECT_EQ(u.Buffer, nullptr);
  EXPECT_EQ(Machine::Pool::OutstandingCount(), before);

  // The pool count is level again, so this fault hits the conversion's own allocation, which must
  // come back as a status.
  Machine::Pool::FailAllocation(1);
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&u, &a, TRUE), STATUS_NO_MEMORY);
}
