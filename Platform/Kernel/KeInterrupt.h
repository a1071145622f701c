// Interrupt objects and the device-model side of interrupt lines.
//
// IoConnectInterrupt connects a service routine to a vector; every interrupt object has its own
// spin lock (or the one the caller passes), taken around the service routine and by
// KeSynchronizeExecution. A device model owns a Machine::InterruptLine for its vector and
// raises and lowers it. While a level-triggered line is asserted, the connected service
// routines run (each under its lock, at its IRQL) on the thread that raised the line, until
// none claims it or the line drops; a shared line calls every connected routine. A latched line
// delivers once per raise.
//
// Delivery never blocks: when an interrupt lock is held (by another thread, or by this one, e.g.
// a machine event firing during a stall inside KeSynchronizeExecution), delivery is deferred and
// the holder delivers when it releases the lock. So device-model callbacks, which run on
// whichever thread moves the clock, can raise lines freely.
#pragma once

#include "Kernel/Irql.h"
#include "Kernel/KeSync.h"
#include "Kernel/KeTypes.h"
#include "Win/NtStatus.h"

typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;

struct _KINTERRUPT;
typedef BOOLEAN KSERVICE_ROUTINE(struct _KINTERRUPT* interrupt, PVOID serviceContext);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;
typedef BOOLEAN KSYNCHRONIZE_ROUTINE(PVOID synchronizeContext);
typedef KSYNCHRONIZE_ROUTINE* PKSYNCHRONIZE_ROUTINE;

// Drivers only hold pointers to it.
typedef struct _KINTERRUPT {
  PKSERVICE_ROUTINE ServiceRoutine;
  PVOID ServiceContext;
  ULONG Vector;
  KIRQL Irql;
  KIRQL SynchronizeIrql;
  KINTERRUPT_MODE Mode;
  BOOLEAN ShareVector;
  KSPIN_LOCK SpinLock;        // the object's own lock
  PKSPIN_LOCK ActualLock;     // the lock taken: SpinLock or the caller's
} KINTERRUPT, *PKINTERRUPT, *PRKINTERRUPT;

// PASSIVE_LEVEL. STATUS_INVALID_PARAMETER when a routine is missing, SynchronizeIrql is below
// Irql or Irql is below DEVICE_LEVEL_BASE; STATUS_INSUFFICIENT_RESOURCES when the vector is
// already taken and one side does not share it. A line that is already asserted is delivered
// at once.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                            PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql,
                            KINTERRUPT_MODE interruptMode, BOOLEAN shareVector, KAFFINITY processorEnableMask,
                            BOOLEAN floatingSave);
// Waits until the service routine is not running, then frees the object.
void IoDisconnectInterrupt(PKINTERRUPT interruptObject);

// Runs `routine` at the interrupt's SynchronizeIrql holding its lock and returns its result.
// Entering it again on the same thread (from the routine or from the service routine) breaks
// the rule: reported, and the routine is not run (FALSE).
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE synchronizeRoutine,
                               PVOID synchronizeContext);

namespace Machine {

// The device model's end of an interrupt line. One line per vector; the vector is what the bus
// reports as the interrupt resource. Destroying the line lowers it.
class InterruptLine {
 public:
  // Takes the next free vector.
  InterruptLine();
  explicit InterruptLine(ULONG vector);
  ~InterruptLine();
  InterruptLine(const InterruptLine&) = delete;
  InterruptLine& operator=(const InterruptLine&) = delete;

  ULONG Vector() const { return vector_; }
  // Asserts the line and delivers it (or defers delivery, see above).
  void Raise();
  void Lower();
  void Set(bool asserted) { asserted ? Raise() : Lower(); }
  bool Asserted() const;
  // Interrupt objects connected to this vector.
  size_t ConnectedCount() const;

 private:
  ULONG vector_;
};

// True while the calling thread holds some interrupt object's lock (inside a service routine or
// KeSynchronizeExecution). The I/O manager reports requests completed in that state.
bool InterruptLockHeldByCurrentThread();

}  // namespace Machine
