// Spin locks, events and waiting on dispatcher objects.
//
// Spin locks raise to DISPATCH_LEVEL, which takes the machine's dispatch-level lock (see
// KeDpc.h): all code at DISPATCH_LEVEL on the machine is serialised like on one processor.
// Waits go through the machine scheduler, so simulated time jumps while everyone waits.
// The rules of the target are checked: waits above DISPATCH_LEVEL, and waits that can block
// (no time-out or a non-zero one) above APC_LEVEL, are reported to the verifier and then
// treated as a zero time-out.
#pragma once

#include "Kernel/Irql.h"
#include "Kernel/KeTypes.h"
#include "Win/NtStatus.h"

typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;

void KeInitializeSpinLock(PKSPIN_LOCK spinLock);
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);

// Objects a thread can wait on start with this header. Their state is guarded by
// its Machine::ObjectLock (Kernel/MachineWait.h).
enum DispatcherObjectType : UCHAR {
  EventNotificationObject = 0,
  EventSynchronizationObject = 1,
  TimerNotificationObject = 8,
  TimerSynchronizationObject = 9,
};

typedef struct _DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Absolute;
  UCHAR Size;
  UCHAR Inserted;
  LONG SignalState;
} DISPATCHER_HEADER;
static_assert(sizeof(DISPATCHER_HEADER) == 8);

typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;

typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous state. `wait` (a wait follows at once) needs no special handling here.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5 } KWAIT_REASON;

// Waits on a KEVENT or KTIMER. `timeout`: nullptr waits forever; negative is relative, positive
// an absolute machine time, both in 100-ns units; 0 only tests the state. Returns
// STATUS_SUCCESS (STATUS_WAIT_0) or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON waitReason, KPROCESSOR_MODE waitMode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
// Sleeps the calling thread (PASSIVE or APC level); `interval` as the wait time-out.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE waitMode, BOOLEAN alertable, PLARGE_INTEGER interval);

// For the kernel's own objects (timers): sets the signal state of a dispatcher object and
// satisfies its waiters. Returns the previous state.
LONG KeSignalDispatcherObject(DISPATCHER_HEADER* header);
void KeSetDispatcherState(DISPATCHER_HEADER* header, LONG state);
LONG KeReadDispatcherState(DISPATCHER_HEADER* header);
