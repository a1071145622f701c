// Remove locks: a count of the requests running on a device, so that removal can wait for them.
// After IoReleaseRemoveLockAndWait every acquire answers STATUS_DELETE_PENDING. Releasing more
// often than acquiring is reported.
#pragma once

#include "Kernel/IoTypes.h"

typedef struct _IO_REMOVE_LOCK {
  BOOLEAN Removed;
  BOOLEAN Reserved[3];
  LONG IoCount;  // 1 (the lock's own reference) + the holders
  ULONG Tag;
  ULONG Reserved2[3];
} IO_REMOVE_LOCK, *PIO_REMOVE_LOCK;
static_assert(sizeof(IO_REMOVE_LOCK) == 24);

void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG maxLockedMinutes, ULONG highWatermark,
                              ULONG remlockSize);
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID tag, PCSTR file, ULONG line, ULONG remlockSize);
void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG remlockSize);
// Releases the caller's own hold, then waits until every other holder has released.
void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG remlockSize);

#define IoInitializeRemoveLock(lock, tag, maxMin, hwm) \
  IoInitializeRemoveLockEx((lock), (tag), (maxMin), (hwm), sizeof(IO_REMOVE_LOCK))
#define IoAcquireRemoveLock(lock, tag) \
  IoAcquireRemoveLockEx((lock), (tag), __FILE__, __LINE__, sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLock(lock, tag) IoReleaseRemoveLockEx((lock), (tag), sizeof(IO_REMOVE_LOCK))
#define IoReleaseRemoveLockAndWait(lock, tag) IoReleaseRemoveLockAndWaitEx((lock), (tag), sizeof(IO_REMOVE_LOCK))
