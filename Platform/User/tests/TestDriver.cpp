/*
 * Implements a small WDM function driver and the model of the board it runs on. DriverEntry fills
 * the dispatch table, AddDevice puts a device on the stack, and the start request maps the
 * registers and connects the interrupt. Queued control requests go through StartIo one at a time;
 * an interrupt request writes the board's fire register, the model raises its line later, and Isr
 * and DpcForIsr finish the request. Whoever finishes the current request must also start the next
 * packet, or the queue stands still. State lives in the device extension, and View copies it out
 * for observers.
 */
#include "TestDriver.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Kernel/MachineClock.h"

namespace TestDriver {
namespace {

constexpr ULONG kTag = 0x76645454;  // "TTdv"

std::atomic<int> g_entries{0};
std::atomic<int> g_unloads{0};
int g_globalsKey;  // its address identifies the driver-object extension

struct Globals {
  ULONG nextIndex;
};

// Allocated with the device object and zeroed by IoCreateDevice. The code relies on that: a null
// interrupt, registers or interface name, and a false linked, mean there is nothing to undo yet.
struct Extension {
  PDEVICE_OBJECT self;
  PDEVICE_OBJECT lower;
  PDEVICE_OBJECT pdo;
  IO_REMOVE_LOCK removeLock;
  ULONG index;
  // Both names are kept so that the link can be created at start and deleted at removal from the
  // same text.
  WCHAR deviceName[32];
  WCHAR dosName[32];
  UNICODE_STRING interfaceName;
  BOOLEAN started;
  BOOLEAN linked;
  PHYSICAL_ADDRESS windowPhysical;
  ULONG windowLength;
  PUCHAR registers;
  ULONG vector;
  KIRQL irql;
  KAFFINITY affinity;
  PKINTERRUPT interrupt;
  LONG opens;
  LONG startIoCount;
  LONG interrupts;
  // True while StartIo has parked a queued request that only kIoctlRelease will finish.
  BOOLEAN holding;
  DEVICE_POWER_STATE power;
  // Set for each queued request and not cleared when it completes, so it identifies the latest one
  // but does not show that it is still pending.
  PIRP lastQueued;
};

Extension* Ext(PDEVICE_OBJECT d) { return static_cast<Extension*>(d->DeviceExtension); }

// Points the string at the caller's buffer without copying, so the buffer must outlive it. Lengths
// are in bytes: "\\Device\\TestDrv1" has 16 characters, which gives a Length of 32 and a
// MaximumLength of 34.
void InitString(UNICODE_STRING* s, PWSTR buffer) {
  size_t n = 0;
  while (buffer[n]) ++n;
  s->Buffer = buffer;
  s->Length = static_cast<USHORT>(n * 2);
  s->MaximumLength = static_cast<USHORT>(n * 2 + 2);
}

// Widens ASCII text one character at a time. The longest result, "\\DosDevices\\TestDrv" with a
// ten-digit index, is 29 characters and a terminator, which fits the 32-element arrays passed in.
void WriteName(WCHAR* out, const char* prefix, ULONG index) {
  char text[32];
  snprintf(text, sizeof text, "%s%u", prefix, index);
  size_t i = 0;
  for (; text[i]; ++i) out[i] = static_cast<WCHAR>(text[i]);
  out[i] = 0;
}

// Returns its own copy of the status, because the IRP may already be freed once IoCompleteRequest
// has run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// STATUS_MORE_PROCESSING_REQUIRED stops completion at this driver, so the IRP does not travel
// further up. ForwardAndWait's caller then owns it and has to complete it a second time.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and waits for the lower drivers; the IRP is ours again afterwards.
NTSTATUS ForwardAndWait(Extension* e, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The next driver gets its own copy of the stack location, which leaves room for the completion
  // routine and keeps this driver's parameters readable afterwards.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalEvent, &done, TRUE, TRUE, TRUE);
  // The event is on this stack, so the function may not return while completion is outstanding. If
  // the call did not return pending, the routine has already run and there is nothing to wait for.
  if (IoCallDriver(e->lower, irp) == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return irp->IoStatus.Status;
}

// Reuses the current stack location for the lower driver, since no completion routine is needed.
// The IRP belongs to the lower driver from here on and must not be touched again.
NTSTATUS PassDown(Extension* e, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(e->lower, irp);
}

BOOLEAN Isr(PKINTERRUPT, PVOID context) {
  auto* e = static_cast<Extension*>(context);
  // The interrupt is connected as shared, so a clear status bit means that another device raised
  // it. FALSE lets the next handler have a look.
  if (!(READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(e->registers + kRegStatus)) & 1)) return FALSE;
  // Writing the bit back clears it and drops the line. The interrupt is level-sensitive, so
  // leaving it set would call this routine again at once.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(e->registers + kRegStatus), 1);
  __atomic_add_fetch(&e->interrupts, 1, __ATOMIC_SEQ_CST);
  // Completing a request is not allowed at device level, so that part is left to DpcForIsr, which
  // receives the current request or null.
  IoRequestDpc(e->self, e->self->CurrentIrp, e);
  return TRUE;
}

void DpcForIsr(PKDPC, PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* e = static_cast<Extension*>(context);
  // The interrupt arrived while no request was current, so there is nothing to complete.
  if (!irp) return;
  *static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer) = static_cast<ULONG>(e->interrupts);
  // The caller receives the running total of interrupts. The buffer is written before completion
  // because it is no longer ours afterwards.
  Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
  IoStartNextPacket(device, TRUE);
}

BOOLEAN CompleteCurrentUnderLock(PVOID context) {
  Complete(static_cast<PIRP>(context), STATUS_SUCCESS, 0);
  return TRUE;
}

// Can be called repeatedly and on a half-started device, since each step is guarded and clears its
// pointer. The interrupt goes first: Isr reads the registers and must not run once they are
// unmapped.
void StopHardware(Extension* e) {
  if (e->interrupt) IoDisconnectInterrupt(e->interrupt);
  e->interrupt = nullptr;
  if (e->registers) MmUnmapIoSpace(e->registers, e->windowLength);
  e->registers = nullptr;
  e->started = FALSE;
}

// Maps before connecting, because Isr may be called as soon as the interrupt is connected. Used at
// device start and again on power-up, with the resources saved by ReadResources.
NTSTATUS StartHardware(Extension* e) {
  e->registers = static_cast<PUCHAR>(MmMapIoSpace(e->windowPhysical, e->windowLength, MmNonCached));
  if (!e->registers) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoConnectInterrupt(&e->interrupt, Isr, e, nullptr, e->vector, e->irql, e->irql, LevelSensitive,
                                       TRUE, e->affinity, FALSE);
  if (!NT_SUCCESS(status)) {
    // Nothing was connected, so the pointer is cleared to make StopHardware only unmap the
    // registers.
    e->interrupt = nullptr;
    StopHardware(e);
    return status;
  }
  e->started = TRUE;
  return STATUS_SUCCESS;
}

// Looks at the first full descriptor only; if a type occurs more than once, the last entry wins.
// The result depends on the memory window's length alone.
NTSTATUS ReadResources(Extension* e, PCM_RESOURCE_LIST list) {
  if (!list || list->Count == 0) return STATUS_INSUFFICIENT_RESOURCES;
  CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
  for (ULONG i = 0; i < partial.Count; ++i) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
    if (d.Type == CmResourceTypeMemory) {
      e->windowPhysical = d.u.Memory.Start;
      e->windowLength = d.u.Memory.Length;
    } else if (d.Type == CmResourceTypeInterrupt) {
      e->vector = d.u.Interrupt.Vector;
      e->irql = static_cast<KIRQL>(d.u.Interrupt.Level);
      e->affinity = d.u.Interrupt.Affinity;
    }
  }
  return e->windowLength ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// The lower drivers go first, since the board may not be accessed before its bus has started it.
// Each later step runs only if the ones before it succeeded, and any failure releases the hardware
// before the IRP is completed with that status.
NTSTATUS OnStart(Extension* e, PIRP irp) {
  NTSTATUS status = ForwardAndWait(e, irp);
  if (NT_SUCCESS(status))
    status = ReadResources(e, IoGetCurrentIrpStackLocation(irp)->Parameters.StartDevice.AllocatedResourcesTranslated);
  if (NT_SUCCESS(status)) status = StartHardware(e);
  // The link and the interface name survive a stop, so a restart skips creating them and only
  // enables the interface again.
  if (NT_SUCCESS(status) && !e->linked) {
    UNICODE_STRING dos, device;
    InitString(&dos, e->dosName);
    InitString(&device, e->deviceName);
    status = IoCreateSymbolicLink(&dos, &device);
    e->linked = NT_SUCCESS(status);
  }
  if (NT_SUCCESS(status) && !e->interfaceName.Buffer)
    status = IoRegisterDeviceInterface(e->pdo, &kInterfaceGuid, nullptr, &e->interfaceName);
  if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&e->interfaceName, TRUE);
  if (!NT_SUCCESS(status)) StopHardware(e);
  return Complete(irp, status, 0);
}

// Disables the interface while its name is still valid, then frees the string, which
// IoRegisterDeviceInterface allocated for the caller. The cleared fields turn a second call into a
// no-op.
void DropNames(Extension* e) {
  if (e->interfaceName.Buffer) {
    IoSetDeviceInterfaceState(&e->interfaceName, FALSE);
    ExFreePool(e->interfaceName.Buffer);
    e->interfaceName.Buffer = nullptr;
  }
  if (e->linked) {
    UNICODE_STRING dos;
    InitString(&dos, e->dosName);
    IoDeleteSymbolicLink(&dos);
    e->linked = FALSE;
  }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  Extension* e = Ext(device);
  // Held for the length of each request so that removal can wait for those still running. The IRP
  // serves as the tag and must be the same on release.
  NTSTATUS status = IoAcquireRemoveLock(&e->removeLock, irp);
  if (!NT_SUCCESS(status)) return Complete(irp, status, 0);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  switch (location->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = OnStart(e, irp);
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
      // A current request still needs the hardware, so the stop or removal is refused here and the
      // lower drivers never see the query.
      if (device->CurrentIrp) {
        status = Complete(irp, STATUS_DEVICE_BUSY, 0);
        break;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(e, irp);
      break;
    case IRP_MN_STOP_DEVICE:
      // The hardware is let go before the lower drivers hear of the stop, while the resources are
      // still assigned to this device.
      StopHardware(e);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(e, irp);
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      // Only disabled: the name is kept for DropNames, which frees it when the remove request
      // follows.
      if (e->interfaceName.Buffer) IoSetDeviceInterfaceState(&e->interfaceName, FALSE);
      StopHardware(e);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(e, irp);
      break;
    case IRP_MN_REMOVE_DEVICE: {
      // The order matters: no new opens by name, no more interrupts, then a wait for the remaining
      // lock holders. Only after that does the request go down and the device leave the stack.
      DropNames(e);
      StopHardware(e);
      IoReleaseRemoveLockAndWait(&e->removeLock, irp);
      irp->IoStatus.Status = STATUS_SUCCESS;
      status = PassDown(e, irp);
      IoDetachDevice(e->lower);
      IoDeleteDevice(device);
      // The extension is gone with the device and the lock was already released above, so this
      // case must not reach the common release at the end.
      return status;
    }
    case IRP_MN_QUERY_CAPABILITIES:
      // The bus driver fills in the capabilities first; changing them before that would be
      // overwritten.
      status = ForwardAndWait(e, irp);
      if (NT_SUCCESS(status)) location->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 0;
      Complete(irp, status, 0);
      break;
    case IRP_MN_QUERY_DEVICE_TEXT: {
      if (location->Parameters.QueryDeviceText.DeviceTextType != DeviceTextDescription) {
        status = PassDown(e, irp);
        break;
      }
      static const WCHAR kText[] = u"Test board";
      // The text goes into pool because the requester takes ownership through Information and
      // frees it. The size covers the terminator: 11 characters, 22 bytes.
      auto* text = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, sizeof kText, kTag));
      if (!text) {
        status = Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        break;
      }
      std::memcpy(text, kText, sizeof kText);
      status = Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(text));
      break;
    }
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      // Added with OR so that flags set by other drivers in the stack are kept.
      irp->IoStatus.Information |= PNP_DEVICE_NOT_DISABLEABLE;
      status = PassDown(e, irp);
      break;
    default:
      status = PassDown(e, irp);
      break;
  }
  IoReleaseRemoveLock(&e->removeLock, irp);
  return status;
}

// Lives on the stack of DispatchPower and is shared with the callback until the event is set.
struct PowerWait {
  KEVENT done;
  NTSTATUS status;
};

void PowerRequestDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK ioStatus) {
  auto* wait = static_cast<PowerWait*>(context);
  // Stored before the event is signalled, since the waiter may return and drop this structure
  // right after.
  wait->status = ioStatus->Status;
  KeSetEvent(&wait->done, 0, FALSE);
}

// A system power change is turned into a device power request, which comes back to this same
// routine as a second IRP and does the hardware work. The first IRP waits for it and completes
// with its status. PoStartNextPowerIrp is called on every path before the IRP is completed or
// passed on.
NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  Extension* e = Ext(device);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  const bool system = location->Parameters.Power.Type == SystemPowerState;
  // Going to sleep is refused while a request is current; a query for the working state is passed
  // down like the others.
  if (location->MinorFunction == IRP_MN_QUERY_POWER && system &&
      location->Parameters.Power.State.SystemState != PowerSystemWorking && device->CurrentIrp) {
    PoStartNextPowerIrp(irp);
    return Complete(irp, STATUS_DEVICE_BUSY, 0);
  }
  if (location->MinorFunction != IRP_MN_SET_POWER) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(e->lower, irp);
  }
  if (system) {
    POWER_STATE wanted;
    // The working state maps to D0 and every other system state to D3.
    wanted.DeviceState =
        location->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    PowerWait wait{};
    KeInitializeEvent(&wait.done, NotificationEvent, FALSE);
    NTSTATUS status = STATUS_SUCCESS;
    // If the device is already in the wanted state no request is made, and the system IRP succeeds
    // straight away.
    if (wanted.DeviceState != e->power) {
      PoRequestPowerIrp(e->pdo, IRP_MN_SET_POWER, wanted, PowerRequestDone, &wait, nullptr);
      KeWaitForSingleObject(&wait.done, Executive, KernelMode, FALSE, nullptr);
      status = wait.status;
    }
    PoStartNextPowerIrp(irp);
    return Complete(irp, status, 0);
  }
  DEVICE_POWER_STATE target = location->Parameters.Power.State.DeviceState;
  if (target == PowerDeviceD0) {
    // Powering up runs from the bottom: the lower drivers restore power before the registers are
    // mapped and used. Powering down, below, stops the hardware first and then passes the IRP on.
    NTSTATUS status = ForwardAndWait(e, irp);
    if (NT_SUCCESS(status)) status = StartHardware(e);
    if (NT_SUCCESS(status)) {
      // Recorded only after the hardware runs again, so a failed power-up leaves the old state and
      // a later request tries again.
      e->power = PowerDeviceD0;
      PoSetPowerState(device, DevicePowerState, location->Parameters.Power.State);
    }
    PoStartNextPowerIrp(irp);
    return Complete(irp, status, 0);
  }
  StopHardware(e);
  e->power = target;
  PoSetPowerState(device, DevicePowerState, location->Parameters.Power.State);
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(e->lower, irp);
}

// Serves create, cleanup and close. Cleanup falls into the default case, so opens changes once
// when a handle's file is created and once when it is closed.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
  Extension* e = Ext(device);
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
      __atomic_add_fetch(&e->opens, 1, __ATOMIC_SEQ_CST);
      break;
    case IRP_MJ_CLOSE:
      __atomic_sub_fetch(&e->opens, 1, __ATOMIC_SEQ_CST);
      break;
    default:
      break;
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

void CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  // The request has already left the queue for StartIo, which will find Cancel set and complete
  // it. Completing it here as well would finish it twice.
  if (irp == device->CurrentIrp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    return;
  }
  // Taken out of the queue while the cancel lock is still held; the lock is released before
  // completion.
  KeRemoveEntryDeviceQueue(&device->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Complete(irp, STATUS_CANCELLED, 0);
}

// Everything that touches the IRP comes before IoStartPacket, which may run StartIo at once and
// complete the request. For the same reason the result is a constant, not read from the IRP.
NTSTATUS Queue(PDEVICE_OBJECT device, PIRP irp) {
  __atomic_store_n(&Ext(device)->lastQueued, irp, __ATOMIC_SEQ_CST);
  IoMarkIrpPending(irp);
  IoStartPacket(device, irp, nullptr, CancelQueued);
  return STATUS_PENDING;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  Extension* e = Ext(device);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  const ULONG in = location->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = location->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  switch (location->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlEcho: {
      if (in < sizeof(EchoRequest)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      // Copied out first because input and output share one buffer, which the fill overwrites.
      EchoRequest request;
      std::memcpy(&request, buffer, sizeof request);
      ULONG size = in > out ? in : out;
      // The fill stops at the larger of the two lengths, while the reported count is passed back
      // as requested. With a 64-byte buffer and a count of 100, 64 bytes are filled and 100 is
      // reported.
      std::memset(buffer, request.fill, request.information < size ? request.information : size);
      return Complete(irp, request.status, request.information);
    }
    case kIoctlQueued:
    case kIoctlInterrupt:
      // StartIo reads a ULONG from the buffer and the answer is written over it, so both lengths
      // must cover one.
      if (in < sizeof(ULONG) || out < sizeof(ULONG)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      if (!e->started) return Complete(irp, STATUS_DEVICE_NOT_READY, 0);
      return Queue(device, irp);
    case kIoctlRelease: {
      // The parked request is still the device's current one. It is completed first, then the next
      // packet starts, and last the release request itself completes.
      PIRP held = device->CurrentIrp;
      if (!e->holding || !held) return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
      __atomic_store_n(&e->holding, FALSE, __ATOMIC_SEQ_CST);
      Complete(held, STATUS_SUCCESS, sizeof(ULONG));
      IoStartNextPacket(device, TRUE);
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    case kIoctlOutDirect: {
      if (in < 1 || !irp->MdlAddress) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      auto* target = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
      if (!target) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      ULONG length = MmGetMdlByteCount(irp->MdlAddress);
      // The input byte sits in the system buffer and the output is reached through the MDL. Values
      // count up and wrap at 256: a start of 254 gives 254, 255, 0, 1.
      for (ULONG i = 0; i < length; ++i) target[i] = static_cast<UCHAR>(buffer[0] + i);
      return Complete(irp, STATUS_SUCCESS, length);
    }
    case kIoctlPendingUnmarked:
      Complete(irp, STATUS_SUCCESS, 0);
      return STATUS_PENDING;
    case kIoctlCompleteTwice:
      Complete(irp, STATUS_SUCCESS, 0);
      Complete(irp, STATUS_SUCCESS, 0);
      return STATUS_SUCCESS;
    case kIoctlInformationTooLarge:
      return Complete(irp, STATUS_SUCCESS, out + 8);
    case kIoctlCompleteUnderInterruptLock:
      if (!e->interrupt) return Complete(irp, STATUS_DEVICE_NOT_READY, 0);
      KeSynchronizeExecution(e->interrupt, CompleteCurrentUnderLock, irp);
      return STATUS_SUCCESS;
    case kIoctlLeakPool: {
      if (out < sizeof(PVOID)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
      PVOID block = ExAllocatePoolWithTag(NonPagedPool, 64, kTag);
      std::memcpy(buffer, &block, sizeof block);
      return Complete(irp, block ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES, sizeof block);
    }
    default:
      return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

void StartIo(PDEVICE_OBJECT device, PIRP irp) {
  Extension* e = Ext(device);
  KIRQL irql;
  // Testing Cancel and removing the cancel routine must be one step under this lock. Otherwise a
  // cancel arriving between them could act on a request that is already being processed.
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    Complete(irp, STATUS_CANCELLED, 0);
    IoStartNextPacket(device, TRUE);
    return;
  }
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);
  auto* buffer = static_cast<PULONG>(irp->AssociatedIrp.SystemBuffer);
  // Counts from 1 and skips cancelled requests, so the number returned shows the order in which
  // requests really started.
  ULONG order = static_cast<ULONG>(__atomic_add_fetch(&e->startIoCount, 1, __ATOMIC_SEQ_CST));
  switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
    case kIoctlQueued:
      // An input of 1 parks the request: it stays current and blocks the queue until it is
      // released. If it started first it answers 1, and the request behind it answers 2
      // afterwards.
      if (buffer[0] == 1) {
        buffer[0] = order;
        __atomic_store_n(&e->holding, TRUE, __ATOMIC_SEQ_CST);
        return;
      }
      buffer[0] = order;
      Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
      IoStartNextPacket(device, TRUE);
      return;
    case kIoctlInterrupt:
      // The input is the delay in microseconds until the board interrupts. The request stays
      // current meanwhile, and DpcForIsr completes it.
      WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(e->registers + kRegFire), buffer[0]);
      return;
    default:
      Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
      IoStartNextPacket(device, TRUE);
  }
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  WCHAR ids[256];
  ULONG length = 0;
  NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, sizeof ids, ids, &length);
  if (!NT_SUCCESS(status)) return status;
  auto* globals = static_cast<Globals*>(IoGetDriverObjectExtension(driver, &g_globalsKey));
  // Numbering starts at 1. The counter is kept in the driver object's extension, and a number is
  // spent even if creating the device fails.
  ULONG index = ++globals->nextIndex;
  WCHAR name[32];
  WriteName(name, "\\Device\\TestDrv", index);
  UNICODE_STRING deviceName;
  InitString(&deviceName, name);
  PDEVICE_OBJECT device = nullptr;
  status = IoCreateDevice(driver, sizeof(Extension), &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  Extension* e = Ext(device);
  e->self = device;
  e->pdo = pdo;
  e->index = index;
  e->power = PowerDeviceD0;
  std::memcpy(e->deviceName, name, sizeof name);
  WriteName(e->dosName, "\\DosDevices\\TestDrv", index);
  e->lower = IoAttachDeviceToDeviceStack(device, pdo);
  // Without a lower device the driver could not forward anything, so the new device object is
  // removed again.
  if (!e->lower) {
    IoDeleteDevice(device);
    return STATUS_DEVICE_REMOVED;
  }
  IoInitializeRemoveLock(&e->removeLock, kTag, 0, 0);
  IoInitializeDpcRequest(device, DpcForIsr);
  device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  // Cleared last, when the lock, the DPC and the flags are ready, because the device cannot be
  // opened by name until then.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) { ++g_unloads; }

}  // namespace

BoardModel::BoardModel(USHORT subsystemVendor, USHORT subsystemId, UCHAR revision)
    : subsystemVendor_(subsystemVendor), subsystemId_(subsystemId), revision_(revision) {}

BoardModel::~BoardModel() = default;

ULONG BoardModel::Read32(ULONG offset) {
  switch (offset) {
    case kRegId:
      return kDevice;
    case kRegStatus:
      return status_.load();
    default:
      return 0;
  }
}

void BoardModel::Write32(ULONG offset, ULONG value) {
  if (offset == kRegStatus) {
    // Writing ones clears those bits. fetch_and returns the old value, so masking it again gives
    // what is left: status 1 and a write of 1 leave 0, and the line drops.
    if ((status_.fetch_and(~value) & ~value) == 0) line_.Lower();
  } else if (offset == kRegFire) {
    // Runs later on the machine's clock. The status bit is set before the line is raised, so that
    // Isr recognises the interrupt as its own. The event holds a pointer to this model, which must
    // still exist then.
    Machine::ScheduleEvent(Machine::Peek() + value * Machine::kMicrosecond, [this] {
      status_.fetch_or(1);
      line_.Raise();
    });
  }
}

Machine::Pci::DeviceModel BoardModel::Pci() {
  Machine::Pci::DeviceModel m;
  m.VendorId = kVendor;
  m.DeviceId = kDevice;
  m.SubsystemVendorId = subsystemVendor_;
  m.SubsystemId = subsystemId_;
  m.RevisionId = revision_;
  // The description points back into this model for its registers and interrupt line, so the model
  // must outlive the device made from it.
  m.Registers = this;
  m.RegisterWindowLength = kWindowLength;
  m.Interrupt = &line_;
  return m;
}

// Each field is loaded atomically but not all at one moment, so counts may be from slightly
// different times. The index does not change after AddDevice and is read plainly.
DeviceView View(PDEVICE_OBJECT functionDevice) {
  // Read while other emulated threads run requests on the device.
  Extension* e = Ext(functionDevice);
  return {__atomic_load_n(&e->opens, __ATOMIC_SEQ_CST),       __atomic_load_n(&e->startIoCount, __ATOMIC_SEQ_CST),
          __atomic_load_n(&e->interrupts, __ATOMIC_SEQ_CST),  __atomic_load_n(&e->started, __ATOMIC_SEQ_CST),
          __atomic_load_n(&e->holding, __ATOMIC_SEQ_CST),     __atomic_load_n(&e->power, __ATOMIC_SEQ_CST),
          __atomic_load_n(&e->lastQueued, __ATOMIC_SEQ_CST),  e->index};
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
  ++g_entries;
  PVOID globals = nullptr;
  // Storage for the device counter, found again in AddDevice by the same key. The system frees it
  // with the driver object, so Unload has nothing to release.
  NTSTATUS status = IoAllocateDriverObjectExtension(driverObject, &g_globalsKey, sizeof(Globals), &globals);
  if (!NT_SUCCESS(status)) return status;
  static_cast<Globals*>(globals)->nextIndex = 0;
  driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
  driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCreateClose;
  driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
  driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driverObject->DriverStartIo = StartIo;
  driverObject->DriverUnload = Unload;
  driverObject->DriverExtension->AddDevice = AddDevice;
  return STATUS_SUCCESS;
}

// Both counters run for the life of the process and are not reset on unload, so compare them with
// an earlier reading.
int EntryCount() { return g_entries.load(); }
int UnloadCount() { return g_unloads.load(); }

}  // namespace TestDriver
