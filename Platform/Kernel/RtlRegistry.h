// The kernel's Rtl registry routines over the machine's registry store. Every one of them runs
// only at PASSIVE_LEVEL (a call above it is reported to the verifier).
#pragma once

#include "Win/NtStatus.h"
#include "Win/RegistryStore.h"
#include "Win/Strings.h"
#include "Win/WinTypes.h"

// Where a relative path starts.
#define RTL_REGISTRY_ABSOLUTE 0  // the path is a full "\Registry\..." path
#define RTL_REGISTRY_SERVICES 1  // \Registry\Machine\System\CurrentControlSet\Services
#define RTL_REGISTRY_CONTROL 2   // \Registry\Machine\System\CurrentControlSet\Control
#define RTL_REGISTRY_DEVICEMAP 4 // \Registry\Machine\Hardware\DeviceMap
#define RTL_REGISTRY_USER 5      // the current user's key
#define RTL_REGISTRY_MAXIMUM 6
#define RTL_REGISTRY_OPTIONAL 0x80000000u  // with a path that may not exist (same rules here)

// Entry flags of a query table.
#define RTL_QUERY_REGISTRY_SUBKEY 0x00000001u  // Name is a subkey of the top key; entries after it read there
#define RTL_QUERY_REGISTRY_TOPKEY 0x00000002u  // back to the top key
#define RTL_QUERY_REGISTRY_REQUIRED 0x00000004u
#define RTL_QUERY_REGISTRY_NOVALUE 0x00000008u
#define RTL_QUERY_REGISTRY_NOEXPAND 0x00000010u
#define RTL_QUERY_REGISTRY_DIRECT 0x00000020u
#define RTL_QUERY_REGISTRY_DELETE 0x00000040u

typedef NTSTATUS (*PRTL_QUERY_REGISTRY_ROUTINE)(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength,
                                                PVOID context, PVOID entryContext);

typedef struct _RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
} RTL_QUERY_REGISTRY_TABLE, *PRTL_QUERY_REGISTRY_TABLE;
static_assert(sizeof(RTL_QUERY_REGISTRY_TABLE) == 28);

// Processes the table in order until an entry with neither a routine nor the SUBKEY or DIRECT
// flag. For each entry the value (or, with a null Name, every value of the current key) is
// handed to the routine, whose failure ends the query with its status. A missing value takes
// the entry's default (DefaultType not REG_NONE), or fails the query with
// STATUS_OBJECT_NAME_NOT_FOUND when the entry is REQUIRED.
//
// DIRECT entries store into EntryContext: strings into a UNICODE_STRING (a null Buffer gets one
// from paged pool; a given buffer is filled up to its MaximumLength, and a string that does not
// fit fails with STATUS_BUFFER_TOO_SMALL); data of up to four bytes into a ULONG, zero-extended;
// longer data into a buffer that starts with its LONG size (negative: data only; positive:
// length, type and data).
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment);

// The key must exist (STATUS_OBJECT_NAME_NOT_FOUND otherwise).
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength);
NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName);
// STATUS_SUCCESS when the key exists, else STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path);
// Creates the key named by the path; its parent must exist (STATUS_OBJECT_NAME_NOT_FOUND
// otherwise). An existing key is success.
NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path);
