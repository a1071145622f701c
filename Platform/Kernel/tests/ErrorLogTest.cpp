/*
 * Tests the error log from a driver's side and a reader's side. A packet is allocated, filled in
 * and written, after which its contents are read back as a record; other tests cover refused
 * allocations, a packet written twice and the turning of records into text. The log and the
 * message tables are shared by all tests, so the fixture clears them around each one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Kernel/ErrorLog.h"
#include "Win/Verifier.h"

namespace {

int g_driverObject;  // stands for the object the entry is allocated for

class ErrorLogTest : public ::testing::Test {
 protected:
  // Clearing before the test as well keeps records left by other code out of the counts.
  void SetUp() override { ErrorLog::Clear(); }
  void TearDown() override {
    ErrorLog::Clear();
    ErrorLog::UnregisterMessageTables();
  }
};

}  // namespace

TEST_F(ErrorLogTest, PacketIsZeroedAndItsFieldsReachTheRecord) {
  auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(&g_driverObject, 64));
  ASSERT_NE(packet, nullptr);
  const auto* bytes = reinterpret_cast<const BYTE*>(packet);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;
  packet->MajorFunctionCode = 0x0E;
  packet->ErrorCode = NtStatusFrom(0xC0070006u);
  packet->FinalStatus = STATUS_UNSUCCESSFUL;
  packet->UniqueErrorValue = 42;
  packet->DumpDataSize = 8;
  packet->DumpData[0] = 0x11223344;
  packet->DumpData[1] = 0x55667788;
  packet->NumberOfStrings = 1;
  // The string starts behind the dump data. u"IRQ 5" is 5 characters and a terminator, 12 bytes,
  // so it ends at 60 of the packet's 64.
  packet->StringOffset = 48;
  std::memcpy(reinterpret_cast<BYTE*>(packet) + 48, u"IRQ 5", 12);
  IoWriteErrorLogEntry(packet);

  auto records = ErrorLog::Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.ioObject, &g_driverObject);
  EXPECT_EQ(r.majorFunctionCode, 0x0E);
  EXPECT_EQ(static_cast<ULONG>(r.errorCode), 0xC0070006u);
  EXPECT_EQ(r.finalStatus, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(r.uniqueErrorValue, 42u);
  ASSERT_EQ(r.dumpData.size(), 8u);
  // Dump data is kept as little-endian bytes: 0x11223344 starts with 0x44, and the last byte of
  // 0x55667788 is 0x55.
  EXPECT_EQ(r.dumpData[0], 0x44);
  EXPECT_EQ(r.dumpData[7], 0x55);
  EXPECT_EQ(r.strings, std::vector<std::u16string>{u"IRQ 5"});
  // Writing gives the packet back, so nothing is left to free.
  EXPECT_EQ(ErrorLog::OutstandingPackets(), 0u);
}

TEST_F(ErrorLogTest, AllocationRefusesBadSizesAndInjectedFailures) {
  EXPECT_EQ(IoAllocateErrorLogEntry(&g_driverObject, 40), nullptr);
  EXPECT_EQ(IoAllocateErrorLogEntry(&g_driverObject, ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);
  // The count starts at the next allocation: the first succeeds and the second fails.
  ErrorLog::FailAllocation(2);
  PVOID first = IoAllocateErrorLogEntry(&g_driverObject, sizeof(IO_ERROR_LOG_PACKET));
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(IoAllocateErrorLogEntry(&g_driverObject, sizeof(IO_ERROR_LOG_PACKET)), nullptr);
  // Freeing an unwritten packet drops it without leaving a record.
  IoFreeErrorLogEntry(first);
  EXPECT_EQ(ErrorLog::OutstandingPackets(), 0u);
  EXPECT_TRUE(ErrorLog::Records().empty());
}

TEST_F(ErrorLogTest, WritingAPacketTwiceOrOneNeverAllocatedBreaksTheRule) {
  Verifier::Capture capture;
  PVOID packet = IoAllocateErrorLogEntry(&g_driverObject, sizeof(IO_ERROR_LOG_PACKET));
  ASSERT_NE(packet, nullptr);
  IoWriteErrorLogEntry(packet);
  // The first write already gave the packet up, so this one is reported and adds no second record.
  IoWriteErrorLogEntry(packet);
  EXPECT_TRUE(capture.Saw("did not hand out"));
  EXPECT_EQ(ErrorLog::Records().size(), 1u);
}

TEST_F(ErrorLogTest, RecordsTurnIntoTheirTextPerLanguageWithInsertions) {
  ErrorLog::RegisterMessageTable(u"LumoMJPG", {
                                                  {0xC0070006u, ErrorLog::kLangEnglish, u"%1: interrupt %2 failed.\r\n"},
                                                  {0xC0070006u, ErrorLog::kLangGerman, u"%1: Interrupt %2 (100%%)%n"},
                                                  {0xC0070007u, ErrorLog::kLangFrench, u"seulement %3"},
                                              });
  ErrorLog::Record r;
  r.errorCode = NtStatusFrom(0xC0070006u);
  r.strings = {u"5"};
  std::u16string text;
  // %1 is the device name and the record's own strings start at %2. The source name is found in
  // another case too.
  ASSERT_TRUE(ErrorLog::FormatRecord(u"lumomjpg", r, ErrorLog::kLangEnglish, &text, u"\\Device\\Tarn"));
  EXPECT_EQ(text, u"\\Device\\Tarn: interrupt 5 failed.\r\n");
  ASSERT_TRUE(ErrorLog::FormatRecord(u"LumoMJPG", r, ErrorLog::kLangGerman, &text));
  // Without a device name %1 becomes empty; %% turns into a percent sign and %n into a line break.
  EXPECT_EQ(text, u": Interrupt 5 (100%)\r\n");
  ASSERT_TRUE(ErrorLog::FormatRecord(u"LumoMJPG", r, ErrorLog::kLangFrench, &text));  // falls back to English
  EXPECT_EQ(text, u": interrupt 5 failed.\r\n");
  r.errorCode = NtStatusFrom(0xC0070007u);
  ASSERT_TRUE(ErrorLog::FormatRecord(u"LumoMJPG", r, ErrorLog::kLangGerman, &text));  // only language there
  // The record has one string, which is %2, so %3 has nothing to insert and stays as written.
  EXPECT_EQ(text, u"seulement %3");
  r.errorCode = NtStatusFrom(0xC0070099u);
  EXPECT_FALSE(ErrorLog::FormatRecord(u"LumoMJPG", r, ErrorLog::kLangEnglish, &text));
  EXPECT_FALSE(ErrorLog::FormatRecord(u"Other", r, ErrorLog::kLangEnglish, &text));
}
