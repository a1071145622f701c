// The Win32 error a kernel status turns into when a device request reaches user mode.
#pragma once

#include "Win/NtStatus.h"
#include "Win/WinError.h"

// ERROR_SUCCESS for success codes; ERROR_MR_MID_NOT_FOUND for a status without a mapping.
ULONG RtlNtStatusToDosError(NTSTATUS status);
