// Device stacks, the completion walk, pending marks, remove locks and names, on small drivers
// made in the tests.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Kernel/IoInternal.h"
#include "Kernel/IoNamespace.h"
#include "Kernel/IoRemoveLock.h"
#include "Kernel/MachineClock.h"
#include "Kernel/Wdm.h"
#include "Win/Verifier.h"

namespace {

// Three stacked devices; each driver's behaviour is set by the test through its extension.
struct Layer {
  // Null for the bottom device, which must therefore complete or hold the request itself.
  PDEVICE_OBJECT lower = nullptr;
  bool completeHere = false;  // the bottom completes (or leaves pending, see below)
  bool leavePending = false;  // return STATUS_PENDING, completed later by the test
  // Read only together with leavePending; false breaks the pending rule on purpose.
  bool markPending = true;
  bool skip = false;          // pass down with IoSkipCurrentIrpStackLocation
  NTSTATUS answer = STATUS_SUCCESS;  // what this layer's completion routine answers
  // Shared by all three layers and owned by the fixture, so it shows the order in which the
  // routines ran.
  std::vector<std::string>* log = nullptr;
  std::string name;
  bool sawPendingReturned = false;
};

// Records that this layer's routine ran and whether the layer below had left the request pending,
// then answers as the test asked.
NTSTATUS LayerCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  auto* layer = static_cast<Layer*>(device->DeviceExtension);
  layer->log->push_back(layer->name);
  layer->sawPendingReturned = irp->PendingReturned;
  // A completion routine has to repeat the pending mark for its own location; without this the
  // layers above would not learn of it.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return layer->answer;
}

// Plays any of the three layers: the bottom one completes or holds the request, the others pass it
// down and return whatever the lower driver returned.
NTSTATUS LayerDispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* layer = static_cast<Layer*>(device->DeviceExtension);
  if (layer->completeHere) {
    if (layer->leavePending) {
      if (layer->markPending) IoMarkIrpPending(irp);
      return STATUS_PENDING;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status is returned as a constant because the request may no longer be touched once it is
    // completed.
    return STATUS_SUCCESS;
  }
  if (layer->skip) {
    // The lower driver reuses this layer's location, so the layer has no completion routine and
    // does not appear in the log.
    IoSkipCurrentIrpStackLocation(irp);
  } else {
    // The copy gives the lower driver its own location, and the routine is set to run on success,
    // error and cancel alike.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, LayerCompletion, nullptr, TRUE, TRUE, TRUE);
  }
  return IoCallDriver(layer->lower, irp);
}

class IoStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = Machine::Io::CreateDriverObject(u"\\Driver\\Layers");
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = LayerDispatch;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(IoCreateDevice(driver_, sizeof(Layer), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &devices_[i]),
                STATUS_SUCCESS);
      auto* bytes = static_cast<unsigned char*>(devices_[i]->DeviceExtension);
      // This has to be checked before the Layer is constructed, which overwrites the zeros.
      for (size_t b = 0; b < sizeof(Layer); ++b) ASSERT_EQ(bytes[b], 0) << "extension not zeroed";
      // Layer has a std::string and needs a real constructor, so it is built in place; the memory
      // stays the device's.
      layers_[i] = new (devices_[i]->DeviceExtension) Layer;
      layers_[i]->log = &log_;
      // The names run from "A" at the bottom to "C" at the top.
      layers_[i]->name = std::string(1, static_cast<char>('A' + i));
    }
    // devices_[0] at the bottom.
    layers_[0]->completeHere = true;
    layers_[1]->lower = IoAttachDeviceToDeviceStack(devices_[1], devices_[0]);
    // Attaching goes to the top of the target's stack, so naming the bottom device again still
    // puts C above B.
    layers_[2]->lower = IoAttachDeviceToDeviceStack(devices_[2], devices_[0]);
  }
  void TearDown() override {
    // IoDetachDevice takes the lower device and releases the one attached to it, so the stack
    // comes apart from the top: C first, then B.
    IoDetachDevice(devices_[1]);
    IoDetachDevice(devices_[0]);
    for (int i = 0; i < 3; ++i) {
      // The destructor must run before the device is deleted, since the extension goes with it.
      layers_[i]->~Layer();
      IoDeleteDevice(devices_[i]);
    }
    Machine::Io::DeleteDriverObject(driver_);
  }
  // Makes a request for the top of the stack. The finish callback does nothing, so the request
  // outlives its completion and the test can inspect it before freeing it.
  PIRP Build() {
    PIRP irp = Machine::Io::BuildIrp(devices_[2], IRP_MJ_DEVICE_CONTROL, 0);
    Machine::Io::SetIrpFinished(irp, [](PIRP) {});
    return irp;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT devices_[3] = {};
  Layer* layers_[3] = {};
  std::vector<std::string> log_;
};

TEST_F(IoStackTest, StacksGrowAndTheTopIsFound) {
  EXPECT_EQ(layers_[1]->lower, devices_[0]);
  EXPECT_EQ(layers_[2]->lower, devices_[1]);
  // One location for the bottom device and one more for each attached above it.
  EXPECT_EQ(devices_[2]->StackSize, 3);
  EXPECT_EQ(IoGetAttachedDevice(devices_[0]), devices_[2]);
  // IoCreateDevice sets this flag and the fixture does not clear it.
  EXPECT_TRUE(devices_[0]->Flags & DO_DEVICE_INITIALIZING);
}

TEST_F(IoStackTest, CompletionRoutinesRunUpwardUntilOneTakesTheIrpBack) {
  layers_[2]->answer = STATUS_MORE_PROCESSING_REQUIRED;
  PIRP irp = Build();
  EXPECT_EQ(IoCallDriver(devices_[2], irp), STATUS_SUCCESS);
  // A completed the request and set no routine, so the walk starts with B and stops at C.
  EXPECT_EQ(log_, (std::vector<std::string>{"B", "C"}));
  EXPECT_FALSE(Machine::Io::IrpIsFinished(irp));
  // The routine's owner finishes the request; that is no double completion.
  Verifier::Capture capture;
  // Completing again resumes the walk above C, which had taken the request back.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_TRUE(Machine::Io::IrpIsFinished(irp));
  EXPECT_EQ(capture.Count(), 0u);
  IoFreeIrp(irp);
}

TEST_F(IoStackTest, PendingIsCarriedUpToTheRequester) {
  layers_[0]->leavePending = true;
  layers_[1]->skip = true;
  PIRP irp = Build();
  Verifier::Capture capture;
  EXPECT_EQ(IoCallDriver(devices_[2], irp), STATUS_PENDING);
  EXPECT_FALSE(Machine::Io::IrpIsFinished(irp));
  // From here the test acts as the bottom driver finishing its work later.
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(log_, (std::vector<std::string>{"C"}));  // B skipped its location
  // A's mark reached C although B took no part in between.
  EXPECT_TRUE(layers_[2]->sawPendingReturned);
  EXPECT_TRUE(Machine::Io::IrpIsFinished(irp));
  EXPECT_EQ(capture.Count(), 0u);
  IoFreeIrp(irp);
}

TEST_F(IoStackTest, PendingWithoutTheMarkIsReportedWhenTheRequestCompletes) {
  layers_[0]->leavePending = true;
  layers_[0]->markPending = false;
  PIRP irp = Build();
  Verifier::Capture capture;
  EXPECT_EQ(IoCallDriver(devices_[2], irp), STATUS_PENDING);
  EXPECT_EQ(capture.Count(), 0u);  // the mark may still come before the walk passes
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The report comes during the completion walk, when a location whose driver returned
  // STATUS_PENDING turns out to have no mark.
  EXPECT_TRUE(capture.Saw("without IoMarkIrpPending"));
  IoFreeIrp(irp);
}

TEST_F(IoStackTest, RuleBreakersAreReported) {
  Verifier::Capture capture;
  PIRP irp = Build();
  IoCallDriver(devices_[2], irp);
  // The bottom layer has already completed the request inside IoCallDriver, and no routine took it
  // back.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_TRUE(capture.Saw("completed twice"));
  IoFreeIrp(irp);

  PIRP shallow = Machine::Io::BuildIrp(devices_[0], IRP_MJ_DEVICE_CONTROL, 0);  // one location only
  Machine::Io::SetIrpFinished(shallow, [](PIRP) {});
  EXPECT_EQ(IoCallDriver(devices_[2], shallow), STATUS_INVALID_PARAMETER);  // C cannot pass it on
  EXPECT_TRUE(capture.Saw("no stack location left"));
  IoFreeIrp(shallow);
}

TEST(RemoveLockTest, CountsHoldersAndRefusesAfterRemoval) {
  IO_REMOVE_LOCK lock;
  IoInitializeRemoveLock(&lock, 0, 0, 0);
  // This hold is the remover's own, which IoReleaseRemoveLockAndWait gives up.
  ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);  // a request still running
  std::thread holder = Machine::StartThread([&] {
    // The delay of 1000 microseconds gives the main thread time to be waiting before the last hold
    // is released.
    KeStallExecutionProcessor(1000);
    IoReleaseRemoveLock(&lock, nullptr);
  });
  // Returns only after the other thread has released its hold, which the zero count below
  // confirms.
  IoReleaseRemoveLockAndWait(&lock, nullptr);
  EXPECT_EQ(lock.IoCount, 0);
  holder.join();
  EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
}

TEST(RemoveLockTest, ReleasingMoreOftenThanAcquiringIsReported) {
  IO_REMOVE_LOCK lock;
  IoInitializeRemoveLock(&lock, 0, 0, 0);
  ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
  IoReleaseRemoveLock(&lock, nullptr);
  Verifier::Capture capture;
  // One release too many for a single acquire. The capture is opened just before it, so the
  // balanced pair above stays outside.
  IoReleaseRemoveLock(&lock, nullptr);
  EXPECT_TRUE(capture.Saw("released more often than it was acquired"));
  EXPECT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);  // the count stays sound
}

// Lengths are in bytes, two per character: "\Device\Named0" has 14 characters and gives 28. The
// result points into text, which must outlive it and keep its size.
UNICODE_STRING Name(std::u16string& text) {
  return {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
}

TEST(NamespaceTest, DosLinksLeadUserPathsToNamedDevices) {
  PDRIVER_OBJECT driver = Machine::Io::CreateDriverObject(u"\\Driver\\Named");
  std::u16string deviceText = u"\\Device\\Named0", linkText = u"\\DosDevices\\Named0";
  UNICODE_STRING deviceName = Name(deviceText), linkName = Name(linkText);
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  PDEVICE_OBJECT again = nullptr;
  EXPECT_EQ(IoCreateDevice(driver, 0, &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &again),
            STATUS_OBJECT_NAME_COLLISION);

  EXPECT_EQ(IoCreateSymbolicLink(&linkName, &deviceName), STATUS_SUCCESS);
  EXPECT_EQ(IoCreateSymbolicLink(&linkName, &deviceName), STATUS_OBJECT_NAME_COLLISION);
  // The user path leads through the \DosDevices link to the device object itself.
  EXPECT_EQ(Machine::Io::ResolveUserPath("\\\\.\\named0"), device);  // names ignore case
  EXPECT_EQ(Machine::Io::ResolveUserPath("\\\\.\\Named1"), nullptr);
  EXPECT_EQ(IoDeleteSymbolicLink(&linkName), STATUS_SUCCESS);
  EXPECT_EQ(IoDeleteSymbolicLink(&linkName), STATUS_OBJECT_NAME_NOT_FOUND);
  // With the link gone the path no longer resolves, although the device still exists under its own
  // name.
  EXPECT_EQ(Machine::Io::ResolveUserPath("\\\\.\\Named0"), nullptr);

  GUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UNICODE_STRING interfaceName{};
  // The plain device created above is refused as the owner of an interface.
  EXPECT_EQ(IoRegisterDeviceInterface(device, &guid, nullptr, &interfaceName), STATUS_INVALID_DEVICE_REQUEST);
  IoDeleteDevice(device);
  Machine::Io::DeleteDriverObject(driver);
}

}  // namespace
