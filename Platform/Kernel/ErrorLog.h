// The system event log as drivers reach it: error-log packets allocated for a driver or device
// object and written to the log, which keeps every record for tests to read. Message tables
// (the texts a driver's resources hold per code and language) are registered by source name,
// and a record is turned into its text the way the target's event viewer shows it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

typedef struct alignas(8) _IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;
  USHORT NumberOfStrings;
  USHORT StringOffset;  // from the packet's start; the strings are terminated UTF-16
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
} IO_ERROR_LOG_PACKET, *PIO_ERROR_LOG_PACKET;
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48);
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpDataSize) == 2);
static_assert(offsetof(IO_ERROR_LOG_PACKET, NumberOfStrings) == 4);
static_assert(offsetof(IO_ERROR_LOG_PACKET, StringOffset) == 6);
static_assert(offsetof(IO_ERROR_LOG_PACKET, EventCategory) == 8);
static_assert(offsetof(IO_ERROR_LOG_PACKET, ErrorCode) == 12);
static_assert(offsetof(IO_ERROR_LOG_PACKET, UniqueErrorValue) == 16);
static_assert(offsetof(IO_ERROR_LOG_PACKET, FinalStatus) == 20);
static_assert(offsetof(IO_ERROR_LOG_PACKET, SequenceNumber) == 24);
static_assert(offsetof(IO_ERROR_LOG_PACKET, IoControlCode) == 28);
static_assert(offsetof(IO_ERROR_LOG_PACKET, DeviceOffset) == 32);
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpData) == 40);

// The largest packet (header, dump data and strings) one entry may take.
#define ERROR_LOG_MAXIMUM_SIZE 240

// A zeroed packet of `entrySize` bytes, or NULL when the size is not between the header's size
// and ERROR_LOG_MAXIMUM_SIZE or the log has no room (a test's injected failure). At most
// DISPATCH_LEVEL.
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize);
// Hands the packet to the log; the packet belongs to the log from then on.
VOID IoWriteErrorLogEntry(PVOID elEntry);
// Gives back a packet that is not written.
VOID IoFreeErrorLogEntry(PVOID elEntry);

namespace ErrorLog {

struct Record {
  PVOID ioObject = nullptr;
  UCHAR majorFunctionCode = 0;
  UCHAR retryCount = 0;
  USHORT eventCategory = 0;
  NTSTATUS errorCode = 0;
  ULONG uniqueErrorValue = 0;
  NTSTATUS finalStatus = 0;
  ULONG sequenceNumber = 0;
  ULONG ioControlCode = 0;
  LONGLONG deviceOffset = 0;
  std::vector<BYTE> dumpData;            // DumpDataSize bytes from DumpData
  std::vector<std::u16string> strings;   // the insertion strings, in order
  LONGLONG time = 0;                     // machine time of the write (100-ns units)
};

// Every record written since the last Clear, oldest first.
std::vector<Record> Records();
void Clear();
// Fault injection: the `n`th allocation from now (1 = the next) answers NULL; 0 cancels.
void FailAllocation(unsigned n);
// Packets allocated and neither written nor freed.
size_t OutstandingPackets();

// Language identifiers of the message texts.
constexpr USHORT kLangEnglish = 1033;
constexpr USHORT kLangGerman = 1031;
constexpr USHORT kLangFrench = 1036;

struct MessageText {
  ULONG code;       // the event's error code
  USHORT language;  // e.g. kLangEnglish
  std::u16string text;
};

// Registers (or replaces) the message table of an event source, e.g. a driver's service name.
void RegisterMessageTable(const std::u16string& source, const std::vector<MessageText>& texts);
void UnregisterMessageTables();

// The record's text in `language` from the source's table (English when that language has no
// text, then any language). Insertion "%1" is `deviceName`, "%2" onwards the record's strings;
// "%%" is '%', "%n" a line break, "%t" a tab; an insertion without a string stays as written.
// False when the source or the code has no text.
bool FormatRecord(const std::u16string& source, const Record& record, USHORT language, std::u16string* text,
                  const std::u16string& deviceName = u"");

}  // namespace ErrorLog
