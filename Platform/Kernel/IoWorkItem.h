// Work items: a driver at raised IRQL hands work that must run at PASSIVE_LEVEL (registry
// writes, for one) to a system worker thread. A queued item runs its routine once, at
// PASSIVE_LEVEL on an emulated worker thread, with the device object referenced until the
// routine has returned. An item may be queued again only after its routine has started, and
// freed only when it is not queued.
#pragma once

#include "Kernel/IoTypes.h"

typedef struct _IO_WORKITEM IO_WORKITEM, *PIO_WORKITEM;
typedef void IO_WORKITEM_ROUTINE(PDEVICE_OBJECT deviceObject, PVOID context);
typedef IO_WORKITEM_ROUTINE* PIO_WORKITEM_ROUTINE;
typedef enum _WORK_QUEUE_TYPE { CriticalWorkQueue, DelayedWorkQueue, HyperCriticalWorkQueue } WORK_QUEUE_TYPE;

// NULL when the pool cannot supply it.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context);
void IoFreeWorkItem(PIO_WORKITEM item);

namespace Machine::Io {
// For tests: waits until every queued work item has run and its worker has ended.
void DrainWorkItems();
}  // namespace Machine::Io
