/*
 * Checks how LogError turns an event code into an error log record, and how the registered message
 * tables turn such a record into text. Records and tables are static state of ErrorLog, so the
 * fixture clears the records around each test and drops the tables after it. Tests that format
 * text therefore call RegisterLumoMessages themselves, while those that look only at records do
 * without.
 */
#include <gtest/gtest.h>

#include "Kernel/ErrorLog.h"
#include "LumoMsg.h"
#include "Win/Strings.h"
#include "errlog.h"

namespace {

// Only the address is used: the record must carry the same pointer back.
int g_driverObject;

class DriverErrorLog : public ::testing::Test {
 protected:
  void SetUp() override { ErrorLog::Clear(); }
  void TearDown() override {
    ErrorLog::Clear();
    ErrorLog::UnregisterMessageTables();
  }
};

}  // namespace

TEST_F(DriverErrorLog, OneEntryPerEventWithTheFixedFields) {
  LogError(&g_driverObject, LUMO_MSG_INTERRUPT);
  LogError(&g_driverObject, 0);  // no code: logged as "device not found"
  auto records = ErrorLog::Records();
  ASSERT_EQ(records.size(), 2u);
  // The record keeps the code as a signed NTSTATUS, so it is cast to compare equal to the unsigned
  // message constant.
  EXPECT_EQ(static_cast<ULONG>(records[0].errorCode), LUMO_MSG_INTERRUPT);
  EXPECT_EQ(static_cast<ULONG>(records[1].errorCode), LUMO_MSG_DEVICE_NOT_FOUND);
  for (const auto& r : records) {
    EXPECT_EQ(r.ioObject, &g_driverObject);
    EXPECT_EQ(r.finalStatus, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.majorFunctionCode, 0);
    EXPECT_EQ(r.retryCount, 0);
    EXPECT_EQ(r.uniqueErrorValue, 0u);
    EXPECT_EQ(r.sequenceNumber, 0u);
    EXPECT_EQ(r.eventCategory, 0);
    EXPECT_TRUE(r.dumpData.empty());
    EXPECT_TRUE(r.strings.empty());
  }
}

TEST_F(DriverErrorLog, NothingWithoutAnObjectOrAPacket) {
  LogError(nullptr, LUMO_MSG_NO_MEMORY);
  // Set after the call with the null object, so that the failure is there for the call that has a
  // valid one.
  ErrorLog::FailAllocation(1);
  LogError(&g_driverObject, LUMO_MSG_NO_MEMORY);
  EXPECT_TRUE(ErrorLog::Records().empty());
  // No packet may stay allocated without having been written.
  EXPECT_EQ(ErrorLog::OutstandingPackets(), 0u);
}

TEST_F(DriverErrorLog, EveryCodeHasItsTextInThreeLanguages) {
  RegisterLumoMessages();
  ASSERT_EQ(g_LumoMessageCount, 20u);  // 0xC0070001-0xC0070014, 0x...0D as a warning
  for (ULONG i = 0; i < g_LumoMessageCount; ++i) {
    // Only the code is filled in, so the text must be found without an object, strings or dump
    // data.
    ErrorLog::Record r;
    r.errorCode = static_cast<NTSTATUS>(g_LumoMessages[i].Code);
    for (USHORT lang : {ErrorLog::kLangEnglish, ErrorLog::kLangGerman, ErrorLog::kLangFrench}) {
      std::u16string text;
      ASSERT_TRUE(ErrorLog::FormatRecord(LUMO_EVENT_SOURCE, r, lang, &text)) << std::hex << g_LumoMessages[i].Code;
      // Guards the substr below: with fewer than 2 characters, size() - 2 would wrap and substr
      // would throw.
      ASSERT_GE(text.size(), 2u);
      EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
    }
  }
}

TEST_F(DriverErrorLog, ALoggedEventReadsInTheChosenLanguage) {
  RegisterLumoMessages();
  LogError(&g_driverObject, LUMO_MSG_DEVICE_OBJECT);
  LogError(&g_driverObject, LUMO_MSG_SYSTEM_THREAD_WARNING);
  LogError(&g_driverObject, LUMO_MSG_CODEC_INIT);
  auto records = ErrorLog::Records();
  ASSERT_EQ(records.size(), 3u);
  struct Case {
    // Index into the records, which stand in the order of the LogError calls above.
    size_t record;
    USHORT language;
    const char* text;
  } cases[] = {
      {0, ErrorLog::kLangEnglish, "device object init failed - 0x0006.\r\n"},
      {0, ErrorLog::kLangGerman, "Es konnte kein Device Objekt angelegt werden - 0x0006.\r\n"},
      {0, ErrorLog::kLangFrench, "L'appareil ne pouvait pas être créé - 0x0006.\r\n"},
      {1, ErrorLog::kLangEnglish, "creation of system thread failed - 0x000C.\r\n"},
      {2, ErrorLog::kLangGerman, "LumoMJPG ZR36050 / ZR36060 init failed - 0x0012.\r\n"},
  };
  for (const auto& c : cases) {
    std::u16string text;
    ASSERT_TRUE(ErrorLog::FormatRecord(LUMO_EVENT_SOURCE, records[c.record], c.language, &text));
    // The French text has accented letters, so Narrow must give the same bytes as the literals in
    // this source.
    EXPECT_EQ(WinStrings::Narrow(text), c.text);
  }
}
