// Wide-string helpers of the driver: key search and hexadecimal conversion (used on hardware
// identifiers and the user's locale).
#pragma once

#include "Win/WinTypes.h"

// Finds the key's characters in order (not necessarily next to each other) and returns the
// position after the last one, or NULL when the string ends first.
PWSTR KRNL_strbrkWC(PWSTR string, PCWSTR key);
// Converts `digits` characters (their low bytes) as hexadecimal, case-insensitively; FALSE at
// the first character that is not a hexadecimal digit.
BOOLEAN KRNL_ConvertStringToLongWC(PCWSTR string, ULONG digits, PULONG value);
