/*
 * Checks the kernel's registry routines against a simulated store. Most tests write values below
 * the driver's parameter key and then run a query table over them, whose entries either call a
 * routine or, with the DIRECT flag, store straight into a variable. The entries are handled in
 * order until an empty one, and the first failure ends the query with its status. The others cover
 * writing, creating and deleting keys and values, and the IRQL at which these calls are allowed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kernel/Irql.h"
#include "Kernel/Pool.h"
#include "Kernel/RtlRegistry.h"
#include "Win/Verifier.h"

namespace {

// Relative to the Services key, which RTL_REGISTRY_SERVICES supplies; the fixture has to add that
// part itself when it goes to the store directly.
constexpr const char16_t* kParams = u"LumoMJPG\\DriverParameters";

// Every test starts from a reset store in which the parameter key exists but holds no values, and
// leaves a reset store behind.
class RtlRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryStore::ResetForTest();
    RegistryStore::KeyRef key;
    // Made through the store because RtlCreateRegistryKey refuses a path whose parent is missing,
    // and RtlWriteRegistryValue needs the key to exist.
    ASSERT_EQ(RegistryStore::CreateKey(nullptr, std::u16string(RegistryStore::kServicesPath) + u"\\" + kParams, true,
                                       &key),
              STATUS_SUCCESS);
  }
  void TearDown() override { RegistryStore::ResetForTest(); }

  // An ASSERT in a helper returns from the helper alone: a failed write marks the test as failed,
  // but its body goes on.
  static void SetDword(const char16_t* name, DWORD v) {
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, kParams, name, REG_DWORD, &v, sizeof v), STATUS_SUCCESS);
  }
  // Stores the bytes as given, whatever the type says, so a test can make a REG_DWORD of no length
  // or a binary value of any size.
  static void SetBytes(const char16_t* name, DWORD type, std::vector<BYTE> bytes) {
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, kParams, name, type, bytes.data(),
                                    static_cast<ULONG>(bytes.size())),
              STATUS_SUCCESS);
  }
};

// Handed to the query as its context, so the routines can note their calls here in the order they
// were made.
struct Seen {
  std::vector<std::u16string> names;
  std::vector<ULONG> lengths;
};

NTSTATUS Record(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext) {
  auto* seen = static_cast<Seen*>(context);
  // A string cannot be built from a null pointer, so a missing name is noted as text.
  seen->names.push_back(name ? name : u"(null)");
  seen->lengths.push_back(length);
  return STATUS_SUCCESS;
}

// Notes the call before it fails, so the value that ended the query is the last name in the list.
NTSTATUS FailOnEmpty(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID entryContext) {
  Record(name, type, data, length, context, entryContext);
  return length == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

}  // namespace

TEST_F(RtlRegistryTest, TableRunsInOrderAndAFailingRoutineEndsIt) {
  // Written as B, A, Empty, C but queried as A, B, Empty, C: the names come back in the table's
  // order, not the store's.
  SetDword(u"B", 2);
  SetDword(u"A", 1);
  // A value with no data: its length of 0 is what makes FailOnEmpty return an error.
  SetBytes(u"Empty", REG_DWORD, {});
  SetDword(u"C", 3);
  Seen seen;
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {FailOnEmpty, 0, const_cast<PWSTR>(u"A"), nullptr, REG_NONE, nullptr, 0},
      {FailOnEmpty, 0, const_cast<PWSTR>(u"B"), nullptr, REG_NONE, nullptr, 0},
      {FailOnEmpty, 0, const_cast<PWSTR>(u"Empty"), nullptr, REG_NONE, nullptr, 0},
      {FailOnEmpty, 0, const_cast<PWSTR>(u"C"), nullptr, REG_NONE, nullptr, 0},
      {},
  };
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, table, &seen, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"A", u"B", u"Empty"}));  // C never reached
}

TEST_F(RtlRegistryTest, RequiredValueMissingFailsAndDefaultsFillIn) {
  SetDword(u"Present", 5);
  Seen seen;
  DWORD fallback = 140;
  // Missing has a default of type REG_DWORD, so its routine is called with that. Silent has
  // REG_NONE, meaning no default, and is passed over without an error.
  RTL_QUERY_REGISTRY_TABLE optional[] = {
      {Record, 0, const_cast<PWSTR>(u"Missing"), nullptr, REG_DWORD, &fallback, sizeof fallback},
      {Record, 0, const_cast<PWSTR>(u"Silent"), nullptr, REG_NONE, nullptr, 0},
      {Record, 0, const_cast<PWSTR>(u"Present"), nullptr, REG_NONE, nullptr, 0},
      {},
  };
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, optional, &seen, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"Missing", u"Present"}));  // no default, no call

  seen = {};
  // REQUIRED outranks a default: Missing has one here too, yet the query fails at it and the third
  // entry is not reached.
  RTL_QUERY_REGISTRY_TABLE required[] = {
      {Record, RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Present"), nullptr, REG_NONE, nullptr, 0},
      {Record, RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Missing"), nullptr, REG_DWORD, &fallback, 4},
      {Record, RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Present"), nullptr, REG_NONE, nullptr, 0},
      {},
  };
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, required, &seen, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(seen.names, (std::vector<std::u16string>{u"Present"}));
  // A missing key gives the same status as a missing required value.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"LumoMJPG\\Nowhere", required, &seen, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RtlRegistryTest, DirectUlongIsZeroExtendedAndNeverOverRead) {
  SetBytes(u"Short", REG_BINARY, {0x34, 0x12});
  SetBytes(u"Long", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});
  // Preset to all ones, so bytes that the query fails to write would show. Short holds only 34 12,
  // and the result 0x1234 proves that the upper half was cleared.
  ULONG shortValue = 0xFFFFFFFF, defaulted = 0xFFFFFFFF;
  ULONG fallback = 7;
  // For binary data longer than a ULONG the first LONG gives the buffer's size as a negative
  // number: -8 allows 8 bytes. The data then overwrites it from the start, so bytes 1 to 4 become
  // 0x04030201 in big[0] and 5 to 8 land in big[1].
  LONG big[3] = {-8, 0, 0};
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Short"), &shortValue, REG_NONE, nullptr, 0},
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Missing"), &defaulted, REG_DWORD, &fallback, 4},
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Long"), big, REG_NONE, nullptr, 0},
      {},
  };
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(shortValue, 0x1234u);
  EXPECT_EQ(defaulted, 7u);
  EXPECT_EQ(big[0], 0x04030201);
  EXPECT_EQ(big[1], 0x08070605);

  // Announces 4 bytes for a value of 8, so the query must fail instead of writing past them.
  LONG tooSmall[2] = {-4, 0};
  RTL_QUERY_REGISTRY_TABLE small[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Long"), tooSmall, REG_NONE, nullptr, 0}, {}};
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, small, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(RtlRegistryTest, DirectStringIsBoundedByTheCallersBuffer) {
  auto text = RegistryStore::StringData(u"00000416");
  SetBytes(u"Locale", REG_SZ, text);
  // Eight characters and a terminator take 18 bytes, which fit in these 20.
  WCHAR storage[10] = {};
  UNICODE_STRING fits{0, sizeof storage, storage};
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Locale"), &fits, REG_NONE, nullptr, 0}, {}};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(WinStrings::FromUnicodeString(&fits), u"00000416");

  WCHAR guard[8];
  for (auto& c : guard) c = u'#';
  // Room for 6 characters out of 8. The array itself is longer, so guard[6], the first one past
  // the stated limit, would reveal an overrun without damaging other memory.
  UNICODE_STRING narrow{0, 6 * sizeof(WCHAR), guard};
  table[0].EntryContext = &narrow;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, table, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(guard[6], u'#');

  // A null Buffer asks the query to allocate the string, which the caller then has to free with
  // RtlFreeUnicodeString.
  UNICODE_STRING allocated{0, 0, nullptr};
  table[0].EntryContext = &allocated;
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(WinStrings::FromUnicodeString(&allocated), u"00000416");
  RtlFreeUnicodeString(&allocated);
}

TEST_F(RtlRegistryTest, SubkeyEntriesReadBelowTheTopKey) {
  ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"LumoMJPG\\DriverParameters\\Board1")),
            STATUS_SUCCESS);
  ULONG one = 11;
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"LumoMJPG\\DriverParameters\\Board1", u"VideoLoop", REG_DWORD,
                                  &one, 4),
            STATUS_SUCCESS);
  // The same name in both keys with different numbers, so each result tells which key it was read
  // from.
  SetDword(u"VideoLoop", 22);
  ULONG inBoard = 0, atTop = 0;
  // The SUBKEY entry moves the entries after it down to Board1, so the first VideoLoop gives 11.
  // TOPKEY takes its entry back to the key the query began with, which gives 22.
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {nullptr, RTL_QUERY_REGISTRY_SUBKEY, const_cast<PWSTR>(u"Board1"), nullptr, REG_NONE, nullptr, 0},
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"VideoLoop"), &inBoard, REG_NONE, nullptr, 0},
      {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TOPKEY, const_cast<PWSTR>(u"VideoLoop"), &atTop,
       REG_NONE, nullptr, 0},
      {},
  };
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, kParams, table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(inBoard, 11u);
  EXPECT_EQ(atTop, 22u);
}

TEST_F(RtlRegistryTest, WritesNeedAnExistingKeyAndCreateNeedsTheParent) {
  ULONG v = 1;
  // Writing does not create a missing key: Board0 has to be made first, below.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"LumoMJPG\\DriverParameters\\Board0", u"VideoLoop",
                                  REG_DWORD, &v, 4),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"LumoMJPG\\DriverParameters\\Board0")),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // Fails because Other does not exist; just the last part of a path is created.
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"Other\\Deep")),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"LumoMJPG\\DriverParameters\\Board0")),
            STATUS_SUCCESS);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"LumoMJPG\\DriverParameters\\Board0")),
            STATUS_SUCCESS);  // already there
  // The absolute path leads to the same key as the Services-relative one, as the delete below
  // shows by finding the value there.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE,
                                  u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\LumoMJPG\\"
                                  u"DriverParameters\\Board0",
                                  u"VideoLoop", REG_DWORD, &v, 4),
            STATUS_SUCCESS);
  // Written as VideoLoop and deleted as videoloop: value names are matched without regard to case.
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"LumoMJPG\\DriverParameters\\Board0", u"videoloop"),
            STATUS_SUCCESS);
}

TEST_F(RtlRegistryTest, CallsAbovePassiveLevelBreakTheRule) {
  Verifier::Capture capture;
  KIRQL old;
  // APC_LEVEL is 1, the lowest level above passive, so even the smallest step up is reported.
  KeRaiseIrql(APC_LEVEL, &old);
  ULONG v = 1;
  RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, kParams, u"X", REG_DWORD, &v, 4);
  // Lowered before the check, so the thread does not carry the raised level into later tests.
  KeLowerIrql(old);
  EXPECT_TRUE(capture.Saw("RtlWriteRegistryValue called at IRQL 1"));
}
