// Counted strings of the kernel interfaces (lengths in bytes, not necessarily terminated).
#pragma once

#include "Win/WinTypes.h"

typedef struct _UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;
static_assert(sizeof(UNICODE_STRING) == 8);
