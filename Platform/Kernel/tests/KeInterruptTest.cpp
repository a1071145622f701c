/*
 * Tests interrupt delivery from a device model's line, through a connected service routine, to the
 * DPC that routine queues. Firing sets the device's status and raises its line; the service
 * routine checks the status, acknowledges, and queues the DPC, which runs after the interrupt lock
 * is released. Synchronised routines take the same lock, so an interrupt that arrives during one
 * waits for it to finish. A device is declared before the driver connected to it, so the driver
 * disconnects while the line still exists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Kernel/Wdm.h"
#include "Win/Verifier.h"

namespace {

class KeInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override { Machine::ResetForTest(); }
};

constexpr KIRQL kDeviceIrql = 10;

// A device model with one level-triggered interrupt source: it asserts its line while its status
// bit is set; the service routine acknowledges by clearing the bit.
struct Device {
  Machine::InterruptLine line;
  std::atomic<bool> status{false};
  void Fire() {
    // Set before the line is raised, because the service routine can run inside Raise and would
    // decline an interrupt whose status is still clear.
    status = true;
    line.Raise();
  }
  void Acknowledge() {
    status = false;
    line.Lower();
    // The line is the status: a Fire on another thread between the two steps keeps it raised.
    if (status) line.Raise();
  }
};

// The driver side: a service routine that claims its device's interrupt and queues a DPC.
struct Driver {
  explicit Driver(Device* d) : device(d) {}
  Device* device;
  PKINTERRUPT interrupt = nullptr;
  KDPC dpc;
  std::vector<std::string> trace;
  std::atomic<int> isrCalls{0};

  static BOOLEAN Isr(PKINTERRUPT, PVOID context) {
    auto* self = static_cast<Driver*>(context);
    ++self->isrCalls;
    // Several routines may share the line, so one whose device shows no status returns FALSE and
    // leaves the interrupt to the others.
    if (!self->device->status) return FALSE;
    self->trace.push_back("isr@" + std::to_string(KeGetCurrentIrql()));
    // The source is level triggered: returning with the line still raised would have the routine
    // called again.
    self->device->Acknowledge();
    // The level here is the device's 10, above dispatch level, so the DPC only gets queued and
    // runs once the routine is done and the level falls.
    KeInsertQueueDpc(&self->dpc, nullptr, nullptr);
    return TRUE;
  }
  static void Dpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<Driver*>(context);
    // The suffix appears only if the lock is still held, so a DPC run too early breaks the exact
    // trace comparisons.
    self->trace.push_back("dpc@" + std::to_string(KeGetCurrentIrql()) +
                          (Machine::InterruptLockHeldByCurrentThread() ? " under the interrupt lock" : ""));
  }
  NTSTATUS Connect(BOOLEAN shared = TRUE) {
    // The DPC must be ready before connecting, since a line that is already asserted delivers its
    // interrupt during the connect call.
    KeInitializeDpc(&dpc, &Dpc, this);
    return IoConnectInterrupt(&interrupt, &Isr, this, nullptr, device->line.Vector(), kDeviceIrql, kDeviceIrql,
                              LevelSensitive, shared, 1, FALSE);
  }
  ~Driver() {
    // The pointer is still null when no connection was made or the connection was refused, and
    // then there is nothing to disconnect.
    if (interrupt) IoDisconnectInterrupt(interrupt);
  }
};

TEST_F(KeInterruptTest, DpcQueuedByTheServiceRoutineRunsAfterItAtDispatchLevel) {
  Device device;
  Driver driver{&device};
  ASSERT_EQ(driver.Connect(), STATUS_SUCCESS);
  device.Fire();
  // The trace can be read straight after Fire because the service routine and the DPC both run on
  // this thread before Fire returns.
  EXPECT_EQ(driver.trace, (std::vector<std::string>{"isr@10", "dpc@2"}));
  EXPECT_FALSE(device.line.Asserted());
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

struct SyncContext {
  Driver* driver;
  Device* device;
  static BOOLEAN Routine(PVOID context) {
    auto* self = static_cast<SyncContext*>(context);
    self->driver->trace.push_back("sync begins@" + std::to_string(KeGetCurrentIrql()));
    // The device interrupts during a stall inside the synchronised routine.
    Machine::ScheduleEvent(Machine::Peek() + 5 * Machine::kMicrosecond, [d = self->device] { d->Fire(); });
    KeStallExecutionProcessor(50);
    self->driver->trace.push_back("sync ends");
    return TRUE;
  }
};

TEST_F(KeInterruptTest, InterruptDuringSynchronisedRoutineIsDeliveredWhenTheLockIsReleased) {
  Device device;
  Driver driver{&device};
  ASSERT_EQ(driver.Connect(), STATUS_SUCCESS);
  SyncContext context{&driver, &device};
  EXPECT_TRUE(KeSynchronizeExecution(driver.interrupt, &SyncContext::Routine, &context));
  // The interrupt fired between the two sync lines, yet isr@10 comes after "sync ends": delivery
  // waited for the lock.
  EXPECT_EQ(driver.trace, (std::vector<std::string>{"sync begins@10", "sync ends", "isr@10", "dpc@2"}));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(KeInterruptTest, SynchronizeExecutionReturnsTheRoutinesResult) {
  Device device;
  Driver driver{&device};
  ASSERT_EQ(driver.Connect(), STATUS_SUCCESS);
  auto no = [](PVOID) -> BOOLEAN { return FALSE; };
  EXPECT_FALSE(KeSynchronizeExecution(driver.interrupt, no, nullptr));
}

// A device thread interrupts over and over while the driver synchronises over and over: the
// service routine and the synchronised routine never overlap.
TEST_F(KeInterruptTest, ServiceRoutineAndSynchronisedRoutineExcludeEachOther) {
  Device device;
  // Counts the threads inside either routine. fetch_add returns the count before the increment, so
  // anything but 0 means the other routine was already in there.
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  struct Shared {
    std::atomic<int>* inside;
    std::atomic<bool>* overlap;
    Device* device;
  } shared{&inside, &overlap, &device};
  auto isr = [](PKINTERRUPT, PVOID c) -> BOOLEAN {
    auto* s = static_cast<Shared*>(c);
    if (!s->device->status) return FALSE;
    if (s->inside->fetch_add(1) != 0) *s->overlap = true;
    // Acknowledged inside the counted region, so an overlap during the acknowledgement is caught
    // too.
    s->device->Acknowledge();
    s->inside->fetch_sub(1);
    return TRUE;
  };
  auto sync = [](PVOID c) -> BOOLEAN {
    auto* s = static_cast<Shared*>(c);
    if (s->inside->fetch_add(1) != 0) *s->overlap = true;
    // The empty asm statement keeps the compiler from dropping the loop, which holds the region
    // open long enough for an overlap to show.
    for (int spin = 0; spin < 50; ++spin) asm volatile("");
    s->inside->fetch_sub(1);
    return TRUE;
  };
  PKINTERRUPT interrupt;
  ASSERT_EQ(IoConnectInterrupt(&interrupt, isr, &shared, nullptr, device.line.Vector(), kDeviceIrql, kDeviceIrql,
                               LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  std::thread interrupter = Machine::StartThread([&] {
    for (int i = 0; i < 3000; ++i) device.Fire();
  });
  for (int i = 0; i < 3000; ++i) KeSynchronizeExecution(interrupt, sync, &shared);
  // Joined before the disconnect, so no interrupt is fired once the routine is gone.
  interrupter.join();
  IoDisconnectInterrupt(interrupt);
  EXPECT_FALSE(overlap.load());
  // Every interrupt was serviced. (A Fire whose status an acknowledgement on the other thread
  // already took may still raise the line afterwards: the status is what the device shows.)
  EXPECT_FALSE(device.status.load());
}

TEST_F(KeInterruptTest, SharedLineCallsEveryRoutineAndOnlyTheOwnerClaims) {
  Device device;
  Driver owner{&device};
  Device idle;  // a second board on the same line whose status never rises
  Driver bystander{&idle};
  ASSERT_EQ(owner.Connect(), STATUS_SUCCESS);
  // Connect would use the vector of the idle device's own line, so the bystander is attached by
  // hand to the line that fires.
  KeInitializeDpc(&bystander.dpc, &Driver::Dpc, &bystander);
  ASSERT_EQ(IoConnectInterrupt(&bystander.interrupt, &Driver::Isr, &bystander, nullptr, device.line.Vector(),
                               kDeviceIrql, kDeviceIrql, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(device.line.ConnectedCount(), 2u);
  device.Fire();
  EXPECT_EQ(owner.trace, (std::vector<std::string>{"isr@10", "dpc@2"}));
  EXPECT_TRUE(bystander.trace.empty());
  // The bystander was called and returned FALSE before recording anything, hence calls counted but
  // an empty trace.
  EXPECT_GE(bystander.isrCalls.load(), 1);
}

TEST_F(KeInterruptTest, UnsharedVectorRefusesASecondConnection) {
  Device device;
  // Both drivers use one device and therefore one vector. The first claims it unshared, and the
  // second is refused although it offers to share.
  Driver first(&device), second(&device);
  ASSERT_EQ(first.Connect(FALSE), STATUS_SUCCESS);
  EXPECT_EQ(second.Connect(TRUE), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(second.interrupt, nullptr);
}

TEST_F(KeInterruptTest, LineAssertedBeforeConnectIsDeliveredOnConnect) {
  Device device;
  device.Fire();  // nobody listens yet
  // With no routine to acknowledge it, the line stays asserted, and connecting below is enough to
  // deliver the interrupt.
  EXPECT_TRUE(device.line.Asserted());
  Driver driver{&device};
  ASSERT_EQ(driver.Connect(), STATUS_SUCCESS);
  EXPECT_EQ(driver.trace, (std::vector<std::string>{"isr@10", "dpc@2"}));
}

struct Reentry {
  PKINTERRUPT interrupt;
  int inner = 0;
  static BOOLEAN Inner(PVOID c) {
    ++static_cast<Reentry*>(c)->inner;
    return TRUE;
  }
  static BOOLEAN Outer(PVOID c) {
    auto* self = static_cast<Reentry*>(c);
    // The lock is already held by this thread, so the inner call is reported and returns FALSE
    // without running Inner; that FALSE becomes the result of the outer call.
    return KeSynchronizeExecution(self->interrupt, &Inner, self);
  }
};

TEST_F(KeInterruptTest, ReenteringSynchronizeExecutionIsReported) {
  Device device;
  Driver driver{&device};
  ASSERT_EQ(driver.Connect(), STATUS_SUCCESS);
  Verifier::Capture capture;
  Reentry reentry{driver.interrupt};
  EXPECT_FALSE(KeSynchronizeExecution(driver.interrupt, &Reentry::Outer, &reentry));
  EXPECT_EQ(reentry.inner, 0);
  EXPECT_TRUE(capture.Saw("KeSynchronizeExecution entered again"));
  // The refused inner call must not upset the outer one's release of the lock.
  EXPECT_FALSE(Machine::InterruptLockHeldByCurrentThread());
}

TEST_F(KeInterruptTest, ServiceRoutineThatNeverAcknowledgesIsAStorm) {
  Machine::InterruptLine line;
  // Claims the interrupt without lowering the line, so the line is still raised after each call.
  // Delivery has to give up and report a storm for Raise to return.
  auto claimsForever = [](PKINTERRUPT, PVOID) -> BOOLEAN { return TRUE; };
  PKINTERRUPT interrupt;
  ASSERT_EQ(IoConnectInterrupt(&interrupt, claimsForever, nullptr, nullptr, line.Vector(), kDeviceIrql, kDeviceIrql,
                               LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  Verifier::Capture capture;
  line.Raise();
  EXPECT_TRUE(capture.Saw("interrupt storm"));
  // Lowered by hand, since this service routine does not do it, before the connection is removed.
  line.Lower();
  IoDisconnectInterrupt(interrupt);
}

}  // namespace
