// The Rtl string routines that allocate or free: their buffers are paged pool.
#include <cstring>

#include "Kernel/Irql.h"
#include "Kernel/Pool.h"
#include "Win/Strings.h"

namespace {

constexpr ULONG kRtlStringTag = 0x72745355;  // "UStr"

// Writes text, terminated, into a new pool buffer or the caller's own. Every check comes before
// the first write, so on failure the destination keeps its old fields.
NTSTATUS StoreWide(PUNICODE_STRING destination, const std::u16string& text, BOOLEAN allocate) {
  size_t bytes = text.size() * sizeof(WCHAR);
  // The terminator counts towards the limit, which is tested before the sizes are narrowed to
  // USHORT.
  if (bytes + sizeof(WCHAR) > kMaxUnicodeStringBytes) return STATUS_INVALID_PARAMETER_2;
  if (allocate) {
    // Only the allocating path is held to APC_LEVEL, because it takes paged pool; filling a given
    // buffer is not checked here.
    Irql::RequireAtMost(APC_LEVEL, "RtlAnsiStringToUnicodeString");
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kRtlStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    // Length leaves the terminator out and MaximumLength includes it: "abc" gives 6 and 8.
    destination->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes + sizeof(WCHAR) > destination->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  std::memcpy(destination->Buffer, text.data(), bytes);
  destination->Buffer[text.size()] = 0;
  destination->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

// The byte-string twin of StoreWide, with a one-byte terminator: "abc" gives Length 3 and
// MaximumLength 4.
NTSTATUS StoreNarrow(PANSI_STRING destination, const std::string& text, BOOLEAN allocate) {
  size_t bytes = text.size();
  if (bytes + 1 > kMaxAnsiStringBytes) return STATUS_INVALID_PARAMETER_2;
  if (allocate) {
    Irql::RequireAtMost(APC_LEVEL, "RtlUnicodeStringToAnsiString");
    auto* buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, bytes + 1, kRtlStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    destination->Buffer = buffer;
    destination->MaximumLength = static_cast<USHORT>(bytes + 1);
  } else if (bytes + 1 > destination->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  std::memcpy(destination->Buffer, text.data(), bytes);
  destination->Buffer[bytes] = 0;
  destination->Length = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

}  // namespace

// The text is converted into a temporary first, so the size checks see the converted length and
// not the source's.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destinationString, PCANSI_STRING sourceString,
                                      BOOLEAN allocateDestinationString) {
  return StoreWide(destinationString, WinStrings::Widen(WinStrings::FromAnsiString(sourceString)),
                   allocateDestinationString);
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destinationString, PCUNICODE_STRING sourceString,
                                      BOOLEAN allocateDestinationString) {
  return StoreNarrow(destinationString, WinStrings::Narrow(WinStrings::FromUnicodeString(sourceString)),
                     allocateDestinationString);
}

// Meant for buffers that came from pool. Clearing the fields makes a second call on the same
// string do nothing.
VOID RtlFreeUnicodeString(PUNICODE_STRING unicodeString) {
  if (unicodeString->Buffer) ExFreePool(unicodeString->Buffer);
  unicodeString->Buffer = nullptr;
  unicodeString->Length = unicodeString->MaximumLength = 0;
}

// A null Buffer is accepted and the string ends up empty either way.
VOID RtlFreeAnsiString(PANSI_STRING ansiString) {
  if (ansiString->Buffer) ExFreePool(ansiString->Buffer);
  ansiString->Buffer = nullptr;
  ansiString->Length = ansiString->MaximumLength = 0;
}
