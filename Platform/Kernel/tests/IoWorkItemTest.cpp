/*
 * Exercises work items: a routine queued with a context runs later on a worker thread and records
 * what it saw there. The fixture resets the machine and creates the driver and device that work
 * items are allocated against, then deletes the device before its driver. Tests drain the queue
 * before reading results or freeing the item, because the routine writes to a context on the
 * test's stack.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Kernel/IoManager.h"
#include "Kernel/IoWorkItem.h"
#include "Kernel/Irql.h"
#include "Kernel/MachineClock.h"
#include "Kernel/KeSync.h"

namespace {

struct Seen {
  // The starting IRQL and onCaller values are the opposite of what the test expects, so a routine
  // that never ran cannot pass.
  std::atomic<int> runs{0};
  std::atomic<KIRQL> irql{HIGH_LEVEL};
  std::atomic<bool> onCaller{true};
  std::thread::id caller = std::this_thread::get_id();
  PIO_WORKITEM item = nullptr;
};

void Note(PDEVICE_OBJECT, PVOID context) {
  auto* seen = static_cast<Seen*>(context);
  seen->irql = KeGetCurrentIrql();
  seen->onCaller = std::this_thread::get_id() == seen->caller;
  // Counted last, so a reader that sees the new count also sees the level and thread stored before
  // it.
  ++seen->runs;
}

class IoWorkItemTest : public ::testing::Test {
 protected:
  IoWorkItemTest() {
    Machine::ResetForTest();
    driver = Machine::Io::CreateDriverObject(u"\\Driver\\WorkItemTest");
    EXPECT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  }
  ~IoWorkItemTest() override {
    IoDeleteDevice(device);
    Machine::Io::DeleteDriverObject(driver);
  }
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
};

TEST_F(IoWorkItemTest, QueuedAtDispatchLevelTheRoutineRunsOnceAtPassiveLevelOnAWorker) {
  Seen seen;
  PIO_WORKITEM item = IoAllocateWorkItem(device);
  ASSERT_NE(item, nullptr);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  IoQueueWorkItem(item, Note, DelayedWorkQueue, &seen);
  KeLowerIrql(old);
  Machine::Io::DrainWorkItems();
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.irql, PASSIVE_LEVEL);
  EXPECT_FALSE(seen.onCaller);
  // Once it ran the item can go round again.
  IoQueueWorkItem(item, Note, DelayedWorkQueue, &seen);
  Machine::Io::DrainWorkItems();
  EXPECT_EQ(seen.runs, 2);
  IoFreeWorkItem(item);
}

TEST_F(IoWorkItemTest, ARoutineThatSleepsOnTheMachineClockIsWaitedFor) {
  Seen seen;
  PIO_WORKITEM item = IoAllocateWorkItem(device);
  ASSERT_NE(item, nullptr);
  IoQueueWorkItem(
      item,
      [](PDEVICE_OBJECT, PVOID context) {
        LARGE_INTEGER interval;
        // Negative means relative, in units of 100 ns: 10 * 1000 ms * 10000 units is 100,000,000
        // units.
        interval.QuadPart = -10 * 1000 * 10000LL;  // 10 s of machine time
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        ++static_cast<Seen*>(context)->runs;
      },
      DelayedWorkQueue, &seen);
  const Machine::Time start = Machine::Peek();
  Machine::Io::DrainWorkItems();
  EXPECT_EQ(seen.runs, 1);
  // The drain must let machine time move on while the routine sleeps, or the sleep would not end.
  EXPECT_GE(Machine::Peek() - start, 10 * Machine::kSecond);
  IoFreeWorkItem(item);
}

}  // namespace
