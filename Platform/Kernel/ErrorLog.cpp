/*
 * Keeps an in-memory event log. A packet is handed out zeroed and remembered with its size, filled
 * by the driver, and then either written, which copies it into a Record and frees it, or freed
 * unwritten. Packets not in that table are reported and left alone. Formatting is separate: it
 * looks up a message by source, code and language and puts the record's strings into it. One lock
 * guards packets, records and tables.
 */
#include "Kernel/ErrorLog.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Kernel/FaultInjection.h"
#include "Kernel/Irql.h"
#include "Kernel/MachineClock.h"
#include "Win/Strings.h"
#include "Win/Verifier.h"

namespace {

struct Allocation {
  PVOID ioObject;
  UCHAR size;
};

std::mutex g_lock;
std::map<PVOID, Allocation> g_packets;  // allocated, not yet written
std::vector<ErrorLog::Record> g_records;
std::map<std::u16string, std::vector<ErrorLog::MessageText>> g_tables;  // by upper-cased source
Machine::FaultInjector g_failures;

// The packet's strings; a string running past the packet ends at the packet's end.
std::vector<std::u16string> ReadStrings(const IO_ERROR_LOG_PACKET* packet, UCHAR size) {
  // Works in whole UTF-16 units and stops when fewer than two bytes are left, so the result may
  // hold fewer strings than the packet claims.
  std::vector<std::u16string> strings;
  const auto* base = reinterpret_cast<const BYTE*>(packet);
  size_t at = packet->StringOffset;
  for (USHORT i = 0; i < packet->NumberOfStrings && at + sizeof(WCHAR) <= size; ++i) {
    std::u16string s;
    while (at + sizeof(WCHAR) <= size) {
      char16_t c;
      // StringOffset may be odd, so the unit is copied rather than read through a pointer.
      std::memcpy(&c, base + at, sizeof c);
      at += sizeof c;
      if (c == 0) break;
      s += c;
    }
    // A last string cut off by the packet's end is kept, not dropped.
    strings.push_back(std::move(s));
  }
  return strings;
}

// Called with g_lock held. Everything is copied, since the packet is freed right after. Limits
// come from the size noted at allocation, not from fields the driver filled in.
ErrorLog::Record ToRecord(const IO_ERROR_LOG_PACKET* packet, const Allocation& allocation) {
  ErrorLog::Record r;
  r.ioObject = allocation.ioObject;
  r.majorFunctionCode = packet->MajorFunctionCode;
  r.retryCount = packet->RetryCount;
  r.eventCategory = packet->EventCategory;
  r.errorCode = packet->ErrorCode;
  r.uniqueErrorValue = packet->UniqueErrorValue;
  r.finalStatus = packet->FinalStatus;
  r.sequenceNumber = packet->SequenceNumber;
  r.ioControlCode = packet->IoControlCode;
  r.deviceOffset = packet->DeviceOffset.QuadPart;
  // Cannot wrap, because allocation refuses sizes below the 48-byte header. Such a smallest packet
  // has 48 - 40 = 8 bytes of room, so a DumpDataSize of 12 is reported and cut to 8.
  size_t dumpRoom = allocation.size - offsetof(IO_ERROR_LOG_PACKET, DumpData);
  size_t dump = packet->DumpDataSize;
  if (dump > dumpRoom) {
    Verifier::Fail("IoWriteErrorLogEntry: DumpDataSize %zu runs past the %u-byte packet", dump, allocation.size);
    dump = dumpRoom;
  }
  const auto* dumpBytes = reinterpret_cast<const BYTE*>(packet->DumpData);
  r.dumpData.assign(dumpBytes, dumpBytes + dump);
  if (packet->NumberOfStrings > 0) {
    if (packet->StringOffset < offsetof(IO_ERROR_LOG_PACKET, DumpData) || packet->StringOffset >= allocation.size)
      Verifier::Fail("IoWriteErrorLogEntry: StringOffset %u outside the packet", packet->StringOffset);
    else
      r.strings = ReadStrings(packet, allocation.size);
  }
  r.time = Machine::Peek();
  return r;
}

// An exact language match wins at once; otherwise English is taken, then the first text with that
// code. The pointer leads into the table, so it holds only while the caller keeps g_lock.
const std::u16string* FindText(const std::vector<ErrorLog::MessageText>& table, ULONG code, USHORT language) {
  const std::u16string* english = nullptr;
  const std::u16string* any = nullptr;
  for (const auto& t : table) {
    if (t.code != code) continue;
    if (t.language == language) return &t.text;
    if (t.language == ErrorLog::kLangEnglish) english = &t.text;
    if (!any) any = &t.text;
  }
  return english ? english : any;
}

// One pass from left to right; inserted strings are not searched for further escapes. A lone '%'
// at the very end is copied.
std::u16string Insert(const std::u16string& text, const std::vector<std::u16string>& inserts) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char16_t next = text[i + 1];
    if (next == u'%') {
      out += u'%';
      ++i;
    } else if (next == u'n') {
      out += u"\r\n";
      ++i;
    } else if (next == u't') {
      out += u'\t';
      ++i;
    } else if (next == u'0') {
      // "%0" ends the message, and whatever follows it is dropped.
      break;
    } else if (next >= u'1' && next <= u'9') {
      size_t end = i + 1, index = 0;
      // Takes at most two digits, so "%123" is insertion 12 followed by a plain '3'.
      while (end < text.size() && end < i + 3 && text[end] >= u'0' && text[end] <= u'9')
        index = index * 10 + (text[end++] - u'0');
      // The first digit is 1 to 9, so `index` is at least 1 and the subtraction cannot wrap.
      if (index <= inserts.size())
        out += inserts[index - 1];
      else
        out += text.substr(i, end - i);
      i = end - 1;
    } else {
      // An unknown escape keeps its '%'; the character after it is copied in the next round.
      out += text[i];
    }
  }
  return out;
}

}  // namespace

PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry");
  if (!ioObject) {
    Verifier::Fail("IoAllocateErrorLogEntry without a driver or device object");
    return nullptr;
  }
  if (entrySize < sizeof(IO_ERROR_LOG_PACKET) || entrySize > ERROR_LOG_MAXIMUM_SIZE) return nullptr;
  // Comes after the argument checks, so a refused request does not use up a step of the injected
  // countdown.
  if (g_failures.ShouldFail()) return nullptr;
  // 8-byte aligned like the packet's DeviceOffset.
  size_t rounded = (entrySize + 7u) & ~7u;
  PVOID packet = std::aligned_alloc(8, rounded);
  if (!packet) return nullptr;
  std::memset(packet, 0, rounded);
  std::lock_guard<std::mutex> hold(g_lock);
  g_packets[packet] = Allocation{ioObject, entrySize};
  return packet;
}

// The record is built before the table entry goes, as it needs the entry's size and object, and
// the packet is freed last.
VOID IoWriteErrorLogEntry(PVOID elEntry) {
  Irql::RequireAtMost(DISPATCH_LEVEL, "IoWriteErrorLogEntry");
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_packets.find(elEntry);
  if (it == g_packets.end()) {
    Verifier::Fail("IoWriteErrorLogEntry with a packet that IoAllocateErrorLogEntry did not hand out");
    return;
  }
  g_records.push_back(ToRecord(static_cast<const IO_ERROR_LOG_PACKET*>(elEntry), it->second));
  g_packets.erase(it);
  std::free(elEntry);
}

VOID IoFreeErrorLogEntry(PVOID elEntry) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_packets.find(elEntry);
  if (it == g_packets.end()) {
    Verifier::Fail("IoFreeErrorLogEntry with a packet that is not allocated");
    return;
  }
  g_packets.erase(it);
  std::free(elEntry);
}

namespace ErrorLog {

std::vector<Record> Records() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_records;
}

// Also cancels a pending injected failure. Outstanding packets and message tables stay.
void Clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_records.clear();
  g_failures.FailNth(0);
}

void FailAllocation(unsigned n) { g_failures.FailNth(n); }

size_t OutstandingPackets() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_packets.size();
}

void RegisterMessageTable(const std::u16string& source, const std::vector<MessageText>& texts) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Replaces the whole table of that source; texts are not merged. The upper-cased key makes the
  // lookup ignore case.
  g_tables[WinStrings::UpperCase(source)] = texts;
}

void UnregisterMessageTables() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_tables.clear();
}

// On false `*text` is left untouched.
bool FormatRecord(const std::u16string& source, const Record& record, USHORT language, std::u16string* text,
                  const std::u16string& deviceName) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto table = g_tables.find(WinStrings::UpperCase(source));
  if (table == g_tables.end()) return false;
  // Error statuses are negative as NTSTATUS, while the table's codes are unsigned, hence the cast.
  const std::u16string* message = FindText(table->second, static_cast<ULONG>(record.errorCode), language);
  if (!message) return false;
  // The device name takes the first place even when it is empty, so the record's first string is
  // "%2" in every case.
  std::vector<std::u16string> inserts{deviceName};
  inserts.insert(inserts.end(), record.strings.begin(), record.strings.end());
  *text = Insert(*message, inserts);
  return true;
}

}  // namespace ErrorLog
