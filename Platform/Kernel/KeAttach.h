// Attaching the calling thread to another process's address space for a while, as a driver
// does to undo a user mapping that some other process asked for. Attaches nest: each detach
// returns to the process saved in its own state block.
#pragma once

#include "Kernel/KeTypes.h"

typedef PEPROCESS PRKPROCESS;

typedef struct _KAPC_STATE {
  ULONG SavedProcessId;  // the thread's process before the attach
  BOOLEAN Attached;
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;

// At most APC_LEVEL. `process` is what IoGetCurrentProcess/PsGetCurrentProcess answered.
void KeStackAttachProcess(PRKPROCESS process, PRKAPC_STATE apcState);
void KeUnstackDetachProcess(PRKAPC_STATE apcState);
