/*
 * Resolves a base and a path to an absolute registry path and runs query, write, delete, check and
 * create operations on the registry store. A query walks its table with two keys in hand: the top
 * key, and the current one that SUBKEY and TOPKEY entries switch. A null current key stands for a
 * missing subkey. An entry that reads values goes through QueryOne, which finds the value or its
 * default, and Deliver, which calls the routine or writes to EntryContext. The first failure ends
 * the walk without undoing earlier deliveries.
 */
#include "Kernel/RtlRegistry.h"

#include <cstring>

#include "Kernel/Irql.h"
#include "Kernel/Pool.h"

namespace {

using RegistryStore::KeyRef;
using RegistryStore::Value;

constexpr ULONG kRtlRegistryTag = 0x67655252;  // "RReg"

// The absolute path of (relativeTo, path); false for an unknown base.
bool FullPath(ULONG relativeTo, PCWSTR path, std::u16string* full) {
  std::u16string tail = path ? std::u16string(path) : std::u16string();
  // The OPTIONAL bit is masked off so that it does not hide the base.
  switch (relativeTo & ~RTL_REGISTRY_OPTIONAL) {
    case RTL_REGISTRY_ABSOLUTE:
      *full = tail;
      // There is no base to fall back on here, so a null or empty path is refused.
      return !tail.empty();
    case RTL_REGISTRY_SERVICES:
      *full = RegistryStore::kServicesPath;
      break;
    case RTL_REGISTRY_CONTROL:
      *full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control";
      break;
    case RTL_REGISTRY_DEVICEMAP:
      *full = u"\\Registry\\Machine\\Hardware\\DeviceMap";
      break;
    case RTL_REGISTRY_USER:
      *full = RegistryStore::kCurrentUserPath;
      break;
    default:
      return false;
  }
  if (!tail.empty()) {
    // "Foo" and "\Foo" both end up as "...\Services\Foo" under the services base.
    if (tail[0] != u'\\') *full += u'\\';
    *full += tail;
  }
  return true;
}

NTSTATUS OpenPath(ULONG relativeTo, PCWSTR path, KeyRef* key) {
  std::u16string full;
  if (!FullPath(relativeTo, path, &full)) return STATUS_INVALID_PARAMETER;
  return RegistryStore::OpenKey(nullptr, full, key);
}

bool IsString(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The length of a default's data: given, or measured for strings.
ULONG DefaultLength(const RTL_QUERY_REGISTRY_TABLE& entry) {
  // A given length wins over measuring, and a default without data has nothing to measure.
  if (entry.DefaultLength != 0 || !entry.DefaultData) return entry.DefaultLength;
  auto* text = static_cast<PCWSTR>(entry.DefaultData);
  if (entry.DefaultType == REG_SZ || entry.DefaultType == REG_EXPAND_SZ)
    return static_cast<ULONG>((WinStrings::WideLength(text) + 1) * sizeof(WCHAR));
  if (entry.DefaultType == REG_MULTI_SZ) {
    // Stops at the first of two adjacent zeros and counts both: "a\0b\0\0" stops at n = 3, giving
    // (3 + 2) * 2 = 10 bytes.
    size_t n = 0;
    while (text[n] || text[n + 1]) ++n;
    return static_cast<ULONG>((n + 2) * sizeof(WCHAR));
  }
  // Only strings can be measured; a default of another type without a length is delivered as
  // empty.
  return 0;
}

NTSTATUS StoreDirectString(PUNICODE_STRING target, const BYTE* data, ULONG length) {
  // The text without its terminator; data without one is taken whole.
  ULONG bytes = length & ~1u;
  if (bytes >= sizeof(WCHAR) && data[bytes - 1] == 0 && data[bytes - 2] == 0) bytes -= sizeof(WCHAR);
  // A null Buffer asks for one from pool, with room for a terminator. It then belongs to the
  // caller, who must free it.
  if (!target->Buffer) {
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kRtlRegistryTag));
    if (!buffer) return STATUS_NO_MEMORY;
    target->Buffer = buffer;
    target->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes > target->MaximumLength) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(target->Buffer, data, bytes);
  target->Length = static_cast<USHORT>(bytes);
  // The terminator is a courtesy: "abc" takes 6 bytes, so a MaximumLength of 6 holds it
  // unterminated and 8 adds the zero.
  if (bytes + sizeof(WCHAR) <= target->MaximumLength) target->Buffer[bytes / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

// The value's type and length choose the layout of the target, so the caller must supply a target
// that suits what the registry may hold.
NTSTATUS StoreDirect(PVOID target, ULONG type, const BYTE* data, ULONG length) {
  if (IsString(type)) return StoreDirectString(static_cast<PUNICODE_STRING>(target), data, length);
  if (length <= sizeof(ULONG)) {
    // Short data widens with zeros; the destination's other bytes never keep old contents.
    ULONG value = 0;
    std::memcpy(&value, data, length);
    *static_cast<PULONG>(target) = value;
    return STATUS_SUCCESS;
  }
  // The size has to be read first, because the copy below overwrites it.
  LONG size = *static_cast<PLONG>(target);
  if (size < 0) {
    // Negating in 64 bits keeps the lowest LONG from overflowing. A size of -12 accepts up to 12
    // bytes.
    if (static_cast<ULONG>(-static_cast<int64_t>(size)) < length) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(target, data, length);
    return STATUS_SUCCESS;
  }
  // The length and type words count against the size: 12 bytes of data need a size of at least 20.
  if (static_cast<ULONG>(size) < length + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  auto* words = static_cast<PULONG>(target);
  words[0] = length;
  words[1] = type;
  std::memcpy(words + 2, data, length);
  return STATUS_SUCCESS;
}

// Hands one value (found or default) to the entry.
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, PWSTR name, ULONG type, const BYTE* data, ULONG length,
                 PVOID context) {
  // DIRECT returns before any call, which is why such an entry may have a null routine.
  if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(entry.EntryContext, type, data, length);
  bool split = type == REG_MULTI_SZ && !(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND);
  if (!split)
    return entry.QueryRoutine(name, type, const_cast<BYTE*>(data), length, context, entry.EntryContext);
  // A multi-string goes to the routine one string at a time, each as REG_SZ.
  auto* text = reinterpret_cast<const WCHAR*>(data);
  // "a\0bc\0\0" is 6 characters: the routine gets 4 bytes at 0, then 6 bytes at 2, and the empty
  // string at 5 ends the loop.
  size_t chars = length / sizeof(WCHAR), at = 0;
  while (at < chars && text[at]) {
    size_t end = at;
    while (end < chars && text[end]) ++end;
    // The terminator is counted only if the data has one; a last string cut off by the end of the
    // data is passed without it.
    ULONG bytes = static_cast<ULONG>((end - at + (end < chars ? 1 : 0)) * sizeof(WCHAR));
    NTSTATUS status = entry.QueryRoutine(name, REG_SZ, const_cast<WCHAR*>(text + at), bytes, context,
                                         entry.EntryContext);
    if (!NT_SUCCESS(status)) return status;
    at = end + 1;
  }
  return STATUS_SUCCESS;
}

NTSTATUS QueryAllValues(const KeyRef& key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
  Value v;
  for (DWORD i = 0; RegistryStore::EnumerateValue(key, i, &v) == STATUS_SUCCESS; ++i) {
    // The routine takes a writable name, so it gets a copy rather than the enumerated value's own
    // text.
    std::u16string name = v.name;
    NTSTATUS status = Deliver(entry, name.data(), v.type, v.data.data(), static_cast<ULONG>(v.data.size()), context);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// A null key means the subkey is missing. Named entries then fall to REQUIRED or their default,
// and nameless ones succeed without a call.
NTSTATUS QueryOne(const KeyRef& key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
  if (!entry.Name) {
    // One destination cannot take every value of a key.
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return STATUS_INVALID_PARAMETER;
    if (!key) return STATUS_SUCCESS;
    if (entry.Flags & RTL_QUERY_REGISTRY_NOVALUE)
      return entry.QueryRoutine(nullptr, REG_NONE, nullptr, 0, context, entry.EntryContext);
    return QueryAllValues(key, entry, context);
  }
  Value v;
  NTSTATUS found = key ? RegistryStore::QueryValue(key, entry.Name, &v) : STATUS_OBJECT_NAME_NOT_FOUND;
  if (NT_SUCCESS(found)) {
    NTSTATUS status = Deliver(entry, entry.Name, v.type, v.data.data(), static_cast<ULONG>(v.data.size()), context);
    // The value is deleted only once it was delivered successfully, so a failing routine or a
    // short buffer leaves it in place. The result of the delete itself does not reach the caller.
    if (NT_SUCCESS(status) && (entry.Flags & RTL_QUERY_REGISTRY_DELETE)) RegistryStore::DeleteValue(key, entry.Name);
    return status;
  }
  if (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (entry.DefaultType == REG_NONE) return STATUS_SUCCESS;
  return Deliver(entry, entry.Name, entry.DefaultType, static_cast<const BYTE*>(entry.DefaultData),
                 DefaultLength(entry), context);
}

// A SUBKEY entry may only switch keys and a DIRECT entry stores by itself, so a null routine does
// not end the table for these two.
bool IsTableEnd(const RTL_QUERY_REGISTRY_TABLE& entry) {
  return !entry.QueryRoutine && !(entry.Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT));
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues");
  KeyRef top;
  NTSTATUS status = OpenPath(relativeTo, path, &top);
  if (!NT_SUCCESS(status)) return status;
  KeyRef current = top;
  for (PRTL_QUERY_REGISTRY_TABLE entry = queryTable; !IsTableEnd(*entry); ++entry) {
    if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) current = top;
    if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      if (!entry->Name) return STATUS_INVALID_PARAMETER;
      KeyRef sub;
      // Subkeys open from the top key, not the current one, so two SUBKEY entries in a row name
      // siblings.
      status = RegistryStore::OpenKey(top, entry->Name, &sub);
      if (!NT_SUCCESS(status) && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)) return status;
      // A missing optional subkey leaves its entries to their defaults.
      current = NT_SUCCESS(status) ? sub : nullptr;
      if (!entry->QueryRoutine) continue;
      RTL_QUERY_REGISTRY_TABLE all = *entry;
      // The name was used up by the subkey; clearing it makes QueryOne hand over every value
      // there. DIRECT must go too, as QueryOne refuses it without a name.
      all.Name = nullptr;
      all.Flags &= ~(RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED);
      status = current ? QueryOne(current, all, context) : STATUS_SUCCESS;
    } else {
      if ((entry->Flags & RTL_QUERY_REGISTRY_DIRECT) && !entry->EntryContext) return STATUS_INVALID_PARAMETER;
      status = QueryOne(current, *entry, context);
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "RtlWriteRegistryValue");
  KeyRef key;
  NTSTATUS status = OpenPath(relativeTo, path, &key);
  if (!NT_SUCCESS(status)) return status;
  // A null value name is passed to the store as the empty name.
  return RegistryStore::SetValue(key, valueName ? valueName : u"", valueType, valueData, valueLength);
}

NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "RtlDeleteRegistryValue");
  KeyRef key;
  NTSTATUS status = OpenPath(relativeTo, path, &key);
  if (!NT_SUCCESS(status)) return status;
  return RegistryStore::DeleteValue(key, valueName ? valueName : u"");
}

NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "RtlCheckRegistryKey");
  KeyRef key;
  return OpenPath(relativeTo, path, &key);
}

NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "RtlCreateRegistryKey");
  std::u16string full;
  // The path is only composed, not opened as in the other routines, because the key need not exist
  // yet.
  if (!FullPath(relativeTo, path, &full)) return STATUS_INVALID_PARAMETER;
  KeyRef key;
  return RegistryStore::CreateKey(nullptr, full, false, &key);
}
