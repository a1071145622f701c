/*
 * Implements driver objects, device stacks and the life of an IRP, with checks that report driver
 * mistakes. A request goes down through IofCallDriver, one stack location per device, and comes
 * back up through IofCompleteRequest, which runs the completion routines and ends in Finish.
 * Devices, names and stacks are guarded by the recursive ObjectLock. An IRP's own state is kept by
 * atomics and its own lock, because dispatch, completion and freeing may overlap on different
 * threads.
 */
#include "Kernel/IoManager.h"

#include <cstring>
#include <map>
#include <set>

#include "Kernel/IoInternal.h"
#include "Kernel/KeInterrupt.h"
#include "Kernel/MachineClock.h"
#include "Kernel/Mm.h"
#include "Win/Verifier.h"

namespace Machine::Io {
namespace {

// Hangs on the driver object's DriverSection. It owns the extension blocks, keyed by the client's
// address, and the characters that DriverName points to.
struct DriverState {
  std::map<PVOID, std::unique_ptr<uint64_t[]>> extensions;
  std::u16string name;
};

// Allocated once and not destroyed, so it still works while other static objects are torn down at
// exit. Its users hold ObjectLock.
std::set<PDEVICE_OBJECT>& Devices() {
  static auto* devices = new std::set<PDEVICE_OBJECT>;
  return *devices;
}

DriverState* StateOf(PDRIVER_OBJECT driver) { return static_cast<DriverState*>(driver->DriverSection); }

// The default for every major function. The status goes into the IRP before completion, and the
// constant is returned because the IRP may be gone afterwards.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Needs ObjectLock held. Deleting the state also frees the device extension, so pointers to it end
// here.
void FreeDevice(PDEVICE_OBJECT device) {
  Devices().erase(device);
  delete device->IoState;
  delete device;
}

void FreeIrpNow(PIRP irp) {
  delete irp->IoState;
  delete irp;
}

void DpcTrampoline(PKDPC dpc, PVOID deferredContext, PVOID argument1, PVOID argument2) {
  auto* device = static_cast<PDEVICE_OBJECT>(deferredContext);
  device->IoState->dpcRoutine(dpc, device, static_cast<PIRP>(argument1), argument2);
}

// IoAllocateMdl with an IRP chains the MDL to it.
void AttachMdl(PIRP irp, PMDL mdl, BOOLEAN secondaryBuffer) {
  // A secondary buffer is appended to the chain; a primary one, or the first of any kind, becomes
  // the head.
  if (!secondaryBuffer || !irp->MdlAddress) {
    irp->MdlAddress = mdl;
    return;
  }
  PMDL last = irp->MdlAddress;
  while (last->Next) last = last->Next;
  last->Next = mdl;
}

// Index 0 is the lowest driver's location. With two locations, the first call down uses index 1
// and the next one index 0.
size_t IndexOf(PIRP irp, PIO_STACK_LOCATION location) {
  return static_cast<size_t>(location - irp->IoState->stack);
}

// The dispatch routine at `index` returned STATUS_PENDING: once the walk has passed that
// location, its pending mark must be there.
void NotePendingReturned(PIRP irp, size_t index) {
  // The dispatch return and the completion walk may happen in either order on different threads.
  // Each notes its own event under `lock` and then looks for the other's, so whichever comes
  // second makes the check, when the pending mark is final.
  IrpState& s = *irp->IoState;
  std::lock_guard<std::mutex> hold(s.lock);
  s.returnedPending[index] = 1;
  if (s.walkedPast[index] && !(s.stack[index].Control & SL_PENDING_RETURNED))
    Verifier::Fail("a dispatch routine returned STATUS_PENDING for IRP %p (major 0x%02X) without IoMarkIrpPending",
                   static_cast<void*>(irp), s.stack[index].MajorFunction);
}

void NoteWalkedPast(PIRP irp, size_t index) {
  IrpState& s = *irp->IoState;
  std::lock_guard<std::mutex> hold(s.lock);
  s.walkedPast[index] = 1;
  if (s.returnedPending[index] && !(s.stack[index].Control & SL_PENDING_RETURNED))
    Verifier::Fail("a dispatch routine returned STATUS_PENDING for IRP %p (major 0x%02X) without IoMarkIrpPending",
                   static_cast<void*>(irp), s.stack[index].MajorFunction);
}

bool ShouldInvoke(PIRP irp, UCHAR control) {
  // Cancellation is looked at first: a cancelled IRP that ends with success still reaches a
  // routine registered only for cancel. Without that flag the final status decides.
  if (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)) return true;
  if (NT_SUCCESS(irp->IoStatus.Status)) return (control & SL_INVOKE_ON_SUCCESS) != 0;
  return (control & SL_INVOKE_ON_ERROR) != 0;
}

// Reached once the walk has passed the top location. The callback runs before `done` is set, so a
// waiter that wakes up sees what the callback did.
void Finish(PIRP irp) {
  IrpState& s = *irp->IoState;
  s.completion.store(2);
  if (s.finished) {
    s.finished(irp);
  } else if (s.driverAllocated) {
    Verifier::Fail("IRP %p allocated by a driver was completed past its last stack location (its completion "
                   "routine must return STATUS_MORE_PROCESSING_REQUIRED)",
                   static_cast<void*>(irp));
  }
  // Read before `done` is set, since a waiter may free the IRP as soon as it wakes and the state
  // would be gone with it.
  bool release = s.freeWhenFinished;
  {
    std::lock_guard<std::mutex> hold(WaitLock());
    s.done = true;
    WakeWaiters();
  }
  if (release) IoFreeIrp(irp);
}

}  // namespace

// Recursive because holders call each other: IoCreateDevice looks up names and IoDeleteDevice may
// detach, both of which lock again.
std::recursive_mutex& ObjectLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Length counts bytes and the buffer need not be terminated, so the size is taken from it. A null
// string or buffer gives an empty name.
std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Also marks the IRP as not driver-allocated, so that running past its last location counts as a
// normal end in Finish.
void SetIrpFinished(PIRP irp, IrpFinished finished) {
  irp->IoState->finished = std::move(finished);
  irp->IoState->driverAllocated = false;
}

// Turns true a little before WaitForIrp returns: the state is set to 2 ahead of the callback and
// of `done`.
bool IrpIsFinished(PIRP irp) { return irp->IoState->completion.load() == 2; }

void WaitForIrp(PIRP irp, const char* what) {
  std::unique_lock<std::mutex> held(WaitLock());
  // Waits on `done`, which is set under the same lock that the wait holds, so a wake-up between
  // test and sleep cannot be lost.
  WaitUntil(held, [irp] { return irp->IoState->done; }, kForever, what);
}

PIRP BuildIrp(PDEVICE_OBJECT topDevice, UCHAR major, UCHAR minor) {
  PIRP irp = IoAllocateIrp(topDevice->StackSize, FALSE);
  irp->IoState->driverAllocated = false;
  // The answer the caller sees if no driver on the stack changes the status.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  // The request goes into the next location, because IofCallDriver steps down before it
  // dispatches.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  return irp;
}

NTSTATUS SendAndWait(PDEVICE_OBJECT topDevice, PIRP irp, ULONG_PTR* information, const char* what) {
  // Without a callback the IRP would still pass for a driver's own and Finish would report it.
  if (!irp->IoState->finished) SetIrpFinished(irp, [](PIRP) {});
  IoCallDriver(topDevice, irp);
  // Completion may be waiting in a DPC that the dispatch routine queued, so those run before the
  // thread waits.
  RunPendingDpcs();
  WaitForIrp(irp, what);
  // Status and information have to be taken out before the IRP is freed. The status that
  // IoCallDriver returned is ignored, as it may only say pending.
  NTSTATUS status = irp->IoStatus.Status;
  if (information) *information = irp->IoStatus.Information;
  IoFreeIrp(irp);
  return status;
}

PDRIVER_OBJECT CreateDriverObject(const char16_t* name) {
  auto* driver = new DRIVER_OBJECT{};
  auto* state = new DriverState;
  state->name = name;
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverSection = state;
  driver->DriverExtension = new DRIVER_EXTENSION{};
  driver->DriverExtension->DriverObject = driver;
  // Points into the state's string, so that string must not change while the driver object exists.
  driver->DriverName.Buffer = state->name.data();
  driver->DriverName.Length = static_cast<USHORT>(state->name.size() * sizeof(WCHAR));
  driver->DriverName.MaximumLength = driver->DriverName.Length;
  for (auto& routine : driver->MajorFunction) routine = InvalidDeviceRequest;
  return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driverObject) {
  // Only reported; the driver object is deleted all the same.
  if (driverObject->DeviceObject)
    Verifier::Fail("driver %s unloaded while it still has device objects",
                   Narrow(StateOf(driverObject)->name).c_str());
  delete StateOf(driverObject);
  delete driverObject->DriverExtension;
  delete driverObject;
}

bool DeviceDeletePending(PDEVICE_OBJECT deviceObject) { return deviceObject->IoState->deletePending; }

std::u16string DeviceName(PDEVICE_OBJECT deviceObject) { return deviceObject->IoState->name; }

// Devices awaiting deletion are passed over, so their name can be used again while old references
// keep the object alive.
PDEVICE_OBJECT FindNamedDevice(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  for (PDEVICE_OBJECT d : Devices())
    if (!d->IoState->deletePending && !d->IoState->name.empty() && NamesEqual(d->IoState->name, name)) return d;
  return nullptr;
}

size_t DeviceObjectCount() {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  return Devices().size();
}

void ReleaseDeviceReference(PDEVICE_OBJECT deviceObject) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  // Either side can be last: a device goes when it is both deleted and unreferenced. A count of
  // zero alone keeps it.
  if (--deviceObject->ReferenceCount == 0 && deviceObject->IoState->deletePending) FreeDevice(deviceObject);
}

}  // namespace Machine::Io

using namespace Machine::Io;

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress,
                                         ULONG driverObjectExtensionSize, PVOID* driverObjectExtension) {
  *driverObjectExtension = nullptr;
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  auto& extensions = StateOf(driverObject)->extensions;
  if (extensions.count(clientIdentificationAddress)) return STATUS_OBJECT_NAME_COLLISION;
  // Rounds up to 8-byte words and adds one, so even a size of 0 gets a block of its own: 12 bytes
  // give 2 + 1 words. The memory starts zeroed.
  auto block = std::make_unique<uint64_t[]>((driverObjectExtensionSize + 7) / 8 + 1);
  *driverObjectExtension = block.get();
  extensions[clientIdentificationAddress] = std::move(block);
  return STATUS_SUCCESS;
}

PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT driverObject, PVOID clientIdentificationAddress) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  auto& extensions = StateOf(driverObject)->extensions;
  auto it = extensions.find(clientIdentificationAddress);
  return it == extensions.end() ? nullptr : it->second.get();
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion) {
  // An older major version is available whatever its minor number, a newer one is not.
  if (majorVersion != IO_WDM_MAJOR_VERSION) return majorVersion < IO_WDM_MAJOR_VERSION;
  return minorVersion <= IO_WDM_MINOR_VERSION;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
  *deviceObject = nullptr;
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  std::u16string name = FromUnicodeString(deviceName);
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  // Checked under the same lock that covers the insertion below, so two threads cannot both create
  // the name.
  if (!name.empty() && FindNamedDevice(name)) return STATUS_OBJECT_NAME_COLLISION;
  auto* device = new DEVICE_OBJECT{};
  auto* state = new DeviceState;
  state->name = name;
  // With size 0 no block is made and DeviceExtension stays null. Otherwise the size is rounded up
  // to 8 bytes, 12 becoming 16.
  if (deviceExtensionSize) state->extension = std::make_unique<uint64_t[]>((deviceExtensionSize + 7) / 8);
  device->Type = IO_TYPE_DEVICE;
  device->Size = sizeof(DEVICE_OBJECT);
  device->DriverObject = driverObject;
  device->DeviceExtension = state->extension.get();
  device->DeviceType = deviceType;
  device->Characteristics = deviceCharacteristics;
  // A device alone needs one location per IRP; attaching it raises this.
  device->StackSize = 1;
  device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0) | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
  InitializeListHead(&device->DeviceQueue.DeviceListHead);
  device->IoState = state;
  device->NextDevice = driverObject->DeviceObject;
  driverObject->DeviceObject = device;
  Devices().insert(device);
  *deviceObject = device;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  DeviceState& state = *deviceObject->IoState;
  if (state.deletePending) {
    Verifier::Fail("IoDeleteDevice of device %p, which was already deleted", static_cast<void*>(deviceObject));
    return;
  }
  if (state.lower) {
    Verifier::Fail("IoDeleteDevice of device %p still attached to device %p (IoDetachDevice first)",
                   static_cast<void*>(deviceObject), static_cast<void*>(state.lower));
    // After the report the stack is unlinked anyway, so the device below does not keep a pointer
    // to the deleted one.
    IoDetachDevice(state.lower);
  }
  // `link` is the address of the pointer that leads to each device, so the head of the list and a
  // later entry are unlinked the same way.
  for (PDEVICE_OBJECT* link = &deviceObject->DriverObject->DeviceObject; *link; link = &(*link)->NextDevice) {
    if (*link == deviceObject) {
      *link = deviceObject->NextDevice;
      break;
    }
  }
  ForgetDeviceNames(deviceObject);
  state.deletePending = true;
  // The device and `state` may be gone after this line. With references left,
  // ReleaseDeviceReference frees them later.
  if (deviceObject->ReferenceCount == 0) FreeDevice(deviceObject);
}

// Takes no reference, so the answer holds only as long as the caller keeps the stack from
// changing.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  while (deviceObject->AttachedDevice) deviceObject = deviceObject->AttachedDevice;
  return deviceObject;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(deviceObject);
  ObReferenceObject(top);
  return top;
}

void ObReferenceObject(PVOID object) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  // Only device objects are counted; for other kinds the call does nothing.
  if (device->Type == IO_TYPE_DEVICE) ++device->ReferenceCount;
}

void ObDereferenceObject(PVOID object) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  if (device->Type == IO_TYPE_DEVICE) ReleaseDeviceReference(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  // Attaches to the top of the stack, whichever member the caller named. The returned device is
  // the one to send requests down to and to pass to IoDetachDevice later.
  PDEVICE_OBJECT top = IoGetAttachedDevice(targetDevice);
  if (top->IoState->deletePending) return nullptr;
  top->AttachedDevice = sourceDevice;
  sourceDevice->IoState->lower = top;
  // One more than the device below: on a stack of two the new device gets 3, so an IRP made for it
  // has a location for each.
  sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  if (top->AlignmentRequirement > sourceDevice->AlignmentRequirement)
    sourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  return top;
}

// Takes the lower device of the pair and cuts the link in both directions. StackSize of the upper
// one stays as it was.
void IoDetachDevice(PDEVICE_OBJECT targetDevice) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  PDEVICE_OBJECT above = targetDevice->AttachedDevice;
  if (!above) {
    Verifier::Fail("IoDetachDevice of device %p, which has nothing attached", static_cast<void*>(targetDevice));
    return;
  }
  above->IoState->lower = nullptr;
  targetDevice->AttachedDevice = nullptr;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  // The static makes the MDL hook go in once, with the first IRP ever allocated.
  static const bool hooked = (Machine::SetIrpMdlAttach(AttachMdl), true);
  (void)hooked;
  if (stackSize < 1) stackSize = 1;
  auto* irp = new IRP{};
  auto* state = new IrpState;
  state->storage = std::make_unique<IO_STACK_LOCATION[]>(stackSize + 1);
  state->stack = state->storage.get() + 1;
  state->returnedPending.assign(stackSize, 0);
  state->walkedPast.assign(stackSize, 0);
  irp->Type = IO_TYPE_IRP;
  irp->Size = sizeof(IRP);
  irp->StackCount = stackSize;
  // One past the top means that no driver holds the IRP yet. For two locations this starts at 3
  // and the first call moves it to 2.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = state->stack + stackSize;
  irp->IoState = state;
  return irp;
}

void IoFreeIrp(PIRP irp) {
  if (!irp) return;
  IrpState& s = *irp->IoState;
  if (s.completion.load() == 1) Verifier::Fail("IoFreeIrp of IRP %p during its completion", static_cast<void*>(irp));
  // A dispatch routine may still be returning through IofCallDriver; it frees the IRP then.
  if (s.callDepth.fetch_or(IrpState::kFreeRequested) == 0) FreeIrpNow(irp);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  // At 1 the lowest location is in use, so a further call would step below the stack.
  if (irp->CurrentLocation <= 1) {
    Verifier::Fail("IoCallDriver to device %p with IRP %p, which has no stack location left",
                   static_cast<void*>(deviceObject), static_cast<void*>(irp));
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  location->DeviceObject = deviceObject;
  size_t index = IndexOf(irp, location);
  PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[location->MajorFunction];
  IrpState& s = *irp->IoState;
  // Counted before the dispatch, which may complete and free the IRP. The count keeps its memory
  // valid for the lines after the call.
  s.callDepth.fetch_add(1);
  NTSTATUS status = dispatch(deviceObject, irp);
  if (status == STATUS_PENDING) NotePendingReturned(irp, index);
  // fetch_sub gives the value before the subtraction, so flag plus 1 means that a free was asked
  // for and this was the last call still running.
  if (s.callDepth.fetch_sub(1) == (IrpState::kFreeRequested | 1)) FreeIrpNow(irp);
  return status;
}

void IofCompleteRequest(PIRP irp, CCHAR) {
  IrpState& s = *irp->IoState;
  if (KeGetCurrentIrql() > DISPATCH_LEVEL || Machine::InterruptLockHeldByCurrentThread()) {
    Verifier::Fail("IoCompleteRequest of IRP %p while the interrupt lock is held (IRQL %u); complete it from "
                   "the DPC after the synchronised routine has returned",
                   static_cast<void*>(irp), KeGetCurrentIrql());
  }
  int expected = 0;
  // Moves from active to in completion in one step, so of two threads completing the same IRP one
  // is reported and leaves.
  if (!s.completion.compare_exchange_strong(expected, 1)) {
    Verifier::Fail("IRP %p completed twice", static_cast<void*>(irp));
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING)
    Verifier::Fail("IRP %p completed with STATUS_PENDING as its final status", static_cast<void*>(irp));
  if (irp->CancelRoutine)
    Verifier::Fail("IRP %p completed while its cancel routine is still set", static_cast<void*>(irp));
  // Walks from the current location up to the top. After a routine has stopped the walk, the next
  // completion resumes here at the location then current.
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
    NoteWalkedPast(irp, IndexOf(irp, location));
    // Copied and cleared before the step up, so the routine runs with the location above as the
    // current one and is not run again if the IRP is reused.
    PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
    PVOID context = location->Context;
    UCHAR control = location->Control;
    location->CompletionRoutine = nullptr;
    location->Context = nullptr;
    IoSkipCurrentIrpStackLocation(irp);
    bool above = irp->CurrentLocation <= irp->StackCount;
    // A routine is set by the driver above the location it is stored in, so it receives that
    // driver's device. Past the top there is none, and the IRP's creator gets null.
    PDEVICE_OBJECT device = above ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    if (routine && ShouldInvoke(irp, control)) {
      // The routine may take the IRP back and hand it on to another thread at once.
      s.completion.store(0);
      NTSTATUS answer = routine(device, irp, context);
      // The IRP now belongs to the routine's driver and may already be freed or sent again, so
      // nothing of it may be touched after this answer.
      if (answer == STATUS_MORE_PROCESSING_REQUIRED) return;
      expected = 0;
      // Takes the walk back. If it fails, another thread completed the IRP although the routine
      // let the walk go on.
      if (!s.completion.compare_exchange_strong(expected, 1)) {
        Verifier::Fail("IRP %p completed twice", static_cast<void*>(irp));
        return;
      }
    } else if (irp->PendingReturned && above) {
      // With no routine called, the pending mark is carried up here; a routine that is called has
      // to do that itself.
      IoMarkIrpPending(irp);
    }
  }
  Finish(irp);
}

void IoInitializeDpcRequest(PDEVICE_OBJECT deviceObject, PIO_DPC_ROUTINE dpcRoutine) {
  deviceObject->IoState->dpcRoutine = dpcRoutine;
  // The device travels as the deferred context, from which DpcTrampoline finds the driver's
  // routine.
  KeInitializeDpc(&deviceObject->Dpc, DpcTrampoline, deviceObject);
}

void IoRequestDpc(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context) {
  if (!deviceObject->IoState->dpcRoutine) {
    Verifier::Fail("IoRequestDpc for device %p without IoInitializeDpcRequest", static_cast<void*>(deviceObject));
    return;
  }
  // The IRP and context become the two DPC arguments. There is one DPC per device, so a request
  // made while it is still queued adds no second run.
  KeInsertQueueDpc(&deviceObject->Dpc, irp, context);
}
