// Event-log entries of the driver.
#pragma once

#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

// Writes one entry with `code` for the driver or device object; a code of 0 is logged as
// LUMO_MSG_DEVICE_NOT_FOUND. Nothing happens without an object or when no packet is available.
void LogError(PVOID ioObject, ULONG code);
