// Kernel timers on the machine clock: a one-shot or periodic expiry that signals the timer
// object and queues an optional DPC.
#pragma once

#include <cstdint>

#include "Kernel/KeDpc.h"
#include "Kernel/KeSync.h"

typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;

typedef struct _KTIMER {
  DISPATCHER_HEADER Header;
  ULARGE_INTEGER DueTime;  // machine time of the next expiry while set
  PKDPC Dpc;
  LONG Period;  // milliseconds, 0 = one-shot
  // Machine bookkeeping: the clock event of the pending expiry and a generation that makes an
  // expiry already on its way harmless after a cancel or re-set.
  uint64_t MachineEvent;
  uint32_t Generation;
} KTIMER, *PKTIMER;

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// `dueTime`: negative relative, positive absolute (100 ns). Returns TRUE when the timer was
// already set (the earlier setting is replaced).
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc);
// TRUE when the timer was set. A DPC it queued already stays queued (as on the target).
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);
