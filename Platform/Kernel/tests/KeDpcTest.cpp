/*
 * Checks when deferred procedure calls run relative to the IRQL of the code that queues them. Each
 * routine appends its name, IRQL and first argument to a shared trace, and the tests compare that
 * trace with the expected order. Below dispatch level a queued DPC runs before the insert call
 * returns; at dispatch level it waits until the level drops, and it can be removed until then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kernel/MachineClock.h"
#include "Kernel/Wdm.h"

namespace {

class KeDpcTest : public ::testing::Test {
 protected:
  void SetUp() override { Machine::ResetForTest(); }
};

struct Trace {
  std::vector<std::string> lines;
};

struct Named {
  Trace* trace;
  const char* name;
  static void Run(PKDPC, PVOID context, PVOID a1, PVOID) {
    auto* self = static_cast<Named*>(context);
    // The line reads name@irql:argument, so a routine named a, run at DISPATCH_LEVEL (2) with
    // argument 7, leaves "a@2:7".
    self->trace->lines.push_back(std::string(self->name) + "@" + std::to_string(KeGetCurrentIrql()) + ":" +
                                 std::to_string(reinterpret_cast<uintptr_t>(a1)));
  }
};

TEST_F(KeDpcTest, DpcQueuedBelowDispatchRunsAtOnceAtDispatchLevel) {
  Trace trace;
  Named a{&trace, "a"};
  KDPC dpc;
  KeInitializeDpc(&dpc, &Named::Run, &a);
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, reinterpret_cast<PVOID>(7), nullptr));
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"a@2:7"}));
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(KeDpcTest, DpcsQueuedAtDispatchRunInOrderWhenTheLevelDrops) {
  Trace trace;
  Named a{&trace, "a"}, b{&trace, "b"};
  KDPC first, second;
  KeInitializeDpc(&first, &Named::Run, &a);
  KeInitializeDpc(&second, &Named::Run, &b);
  {
    Machine::DispatchLevelScope dispatch;
    EXPECT_TRUE(KeInsertQueueDpc(&first, reinterpret_cast<PVOID>(1), nullptr));
    // The refused insert also leaves the queued arguments alone, which is why the trace below
    // shows a@2:1 and not a@2:2.
    EXPECT_FALSE(KeInsertQueueDpc(&first, reinterpret_cast<PVOID>(2), nullptr));  // already queued
    EXPECT_TRUE(KeInsertQueueDpc(&second, reinterpret_cast<PVOID>(3), nullptr));
    EXPECT_TRUE(trace.lines.empty());  // a DPC does not interrupt dispatch-level code
    EXPECT_EQ(Machine::PendingDpcCount(), 2u);
  }
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"a@2:1", "b@2:3"}));
  EXPECT_EQ(Machine::PendingDpcCount(), 0u);
}

TEST_F(KeDpcTest, RemovedDpcDoesNotRun) {
  Trace trace;
  Named a{&trace, "a"};
  KDPC dpc;
  KeInitializeDpc(&dpc, &Named::Run, &a);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
  // The first removal emptied the queue, so the second finds nothing and returns FALSE.
  EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
  KeLowerIrql(old);
  EXPECT_TRUE(trace.lines.empty());
}

// A DPC queued while another thread holds the dispatch-level lock runs on that thread when it
// lets go, never beside it.
TEST_F(KeDpcTest, DpcQueuedWhileAnotherThreadIsAtDispatchRunsAfterThatThreadLeaves) {
  Trace trace;
  Named a{&trace, "dpc"};
  KDPC dpc;
  KeInitializeDpc(&dpc, &Named::Run, &a);
  KEVENT entered, queued;
  KeInitializeEvent(&entered, NotificationEvent, FALSE);
  KeInitializeEvent(&queued, NotificationEvent, FALSE);
  std::thread holder = Machine::StartThread([&] {
    {
      Machine::DispatchLevelScope dispatch;
      KeSetEvent(&entered, IO_NO_INCREMENT, FALSE);
      LARGE_INTEGER zero{};
      // Code at dispatch level may not block, so the holder polls with a zero time-out, which
      // returns STATUS_TIMEOUT until the event is set.
      while (KeWaitForSingleObject(&queued, Executive, KernelMode, FALSE, &zero) == STATUS_TIMEOUT)
        KeStallExecutionProcessor(1);
      trace.lines.push_back("holder leaves");
    }
  });
  // Queuing before the holder has reached dispatch level would let the DPC run at once, ahead of
  // "holder leaves".
  KeWaitForSingleObject(&entered, Executive, KernelMode, FALSE, nullptr);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  // Set only after the insert, so the holder cannot leave dispatch level before the DPC is in the
  // queue.
  KeSetEvent(&queued, IO_NO_INCREMENT, FALSE);
  // The trace has no lock of its own; joining first makes it readable here after the holder's
  // writes.
  holder.join();
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"holder leaves", "dpc@2:0"}));
}

}  // namespace
