// Security checks a driver makes against the caller's token: the current emulated process's
// token holds every privilege when it is an administrator, and only the change-notify privilege
// otherwise. Kernel-mode callers always pass.
#pragma once

#include "Kernel/KeTypes.h"

typedef struct _LUID {
  ULONG LowPart;
  LONG HighPart;
} LUID, *PLUID;

#define SE_CREATE_TOKEN_PRIVILEGE 2
#define SE_LOCK_MEMORY_PRIVILEGE 4
#define SE_TCB_PRIVILEGE 7
#define SE_SECURITY_PRIVILEGE 8
#define SE_LOAD_DRIVER_PRIVILEGE 10
#define SE_SYSTEM_PROFILE_PRIVILEGE 11
#define SE_SYSTEMTIME_PRIVILEGE 12
#define SE_BACKUP_PRIVILEGE 17
#define SE_RESTORE_PRIVILEGE 18
#define SE_SHUTDOWN_PRIVILEGE 19
#define SE_DEBUG_PRIVILEGE 20
#define SE_CHANGE_NOTIFY_PRIVILEGE 23
#define SE_MANAGE_VOLUME_PRIVILEGE 28

inline LUID RtlConvertLongToLuid(LONG value) {
  LUID luid;
  luid.LowPart = static_cast<ULONG>(value);
  luid.HighPart = value < 0 ? -1 : 0;
  return luid;
}

BOOLEAN SeSinglePrivilegeCheck(LUID privilegeValue, KPROCESSOR_MODE previousMode);
// Whether the current emulated process's token is an administrator's.
BOOLEAN SeTokenIsAdmin(PVOID token);
// The current process (for MDL Process fields and comparisons).
PEPROCESS IoGetCurrentProcess();
PEPROCESS PsGetCurrentProcess();
