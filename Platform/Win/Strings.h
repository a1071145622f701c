// Counted strings of the kernel interfaces and the Rtl routines over them. Lengths are in bytes
// and a buffer need not be terminated; the routines terminate only where the real ones do (when
// room is left after the text).
//
// The machine's ANSI code page is UTF-8, so that narrow literals of the host compiler and the
// narrow strings of the emulated programs agree. Bytes that are not valid UTF-8 are taken as
// Latin-1 characters, so no input is lost.
//
// The routines that allocate or free (RtlAnsiStringToUnicodeString and
// RtlUnicodeStringToAnsiString with allocate set, RtlFreeUnicodeString, RtlFreeAnsiString) work
// on the kernel's paged pool and live in the kernel library (Kernel/RtlStrings.cpp).
#pragma once

#include <string>

#include "Win/NtStatus.h"
#include "Win/UnicodeString.h"
#include "Win/WinTypes.h"

typedef struct _STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
} STRING, ANSI_STRING, OEM_STRING, *PSTRING, *PANSI_STRING, *POEM_STRING;
typedef const STRING* PCSTRING;
typedef const ANSI_STRING* PCANSI_STRING;
static_assert(sizeof(ANSI_STRING) == 8);

// The longest text a counted string holds (USHORT lengths, even for wide strings).
constexpr USHORT kMaxUnicodeStringBytes = 0xFFFE;
constexpr USHORT kMaxAnsiStringBytes = 0xFFFF;

VOID RtlInitUnicodeString(PUNICODE_STRING destinationString, PCWSTR sourceString);
VOID RtlInitAnsiString(PANSI_STRING destinationString, PCSTR sourceString);

// STATUS_BUFFER_TOO_SMALL (destination unchanged) when the text does not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);

// Base 0 means 10; 2, 8, 10 and 16 are allowed (STATUS_INVALID_PARAMETER otherwise). The digits
// and a terminator must fit in MaximumLength, else STATUS_BUFFER_OVERFLOW.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);

// Copies as much as fits into the destination's MaximumLength; a null source empties it.
VOID RtlCopyUnicodeString(PUNICODE_STRING destinationString, PCUNICODE_STRING sourceString);

WCHAR RtlUpcaseUnicodeChar(WCHAR sourceCharacter);
// Negative, 0 or positive like a string comparison; the shorter string sorts first on a tie.
LONG RtlCompareUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING string1, PCUNICODE_STRING string2, BOOLEAN caseInSensitive);

// Conversions. Without allocation the result and its terminator must fit the destination's
// MaximumLength (else STATUS_BUFFER_OVERFLOW, destination unchanged); with allocation the
// buffer comes from paged pool and is released with the matching free routine.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destinationString, PCANSI_STRING sourceString,
                                      BOOLEAN allocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destinationString, PCUNICODE_STRING sourceString,
                                      BOOLEAN allocateDestinationString);
VOID RtlFreeUnicodeString(PUNICODE_STRING unicodeString);
VOID RtlFreeAnsiString(PANSI_STRING ansiString);

// Host-side helpers for the stand-ins and tests.
namespace WinStrings {

// UTF-8 (the machine's ANSI code page) to UTF-16 and back.
std::u16string Widen(const std::string& text);
std::u16string Widen(const char* text, size_t length);
std::string Narrow(const std::u16string& text);
std::string Narrow(const char16_t* text, size_t length);

// The text of a counted string (Length bytes; a null string or buffer gives "").
std::u16string FromUnicodeString(PCUNICODE_STRING s);
std::string FromAnsiString(PCANSI_STRING s);

size_t WideLength(PCWSTR text);  // characters before the terminator

// Case rules of the target's object and registry names (simple upper-casing, Latin-1 and
// beyond where a single upper-case character exists).
char16_t ToUpper(char16_t c);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
std::u16string UpperCase(const std::u16string& text);

}  // namespace WinStrings
