/*
 * Puts simulated PCI devices on the bus and answers the requests that reach the bottom of their
 * device stacks. CreatePhysicalDevice claims a slot and copies the model into the device
 * extension; the window address, device name and instance ID all derive from the slot number. The
 * dispatch routines and the accessors then answer from that extension, and requests are completed
 * here because nothing lies below. DeletePhysicalDevice undoes the plug once removal is over. The
 * slot table is guarded by g_lock, while the extension has no lock of its own.
 */
#include "Kernel/PciBus.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Kernel/IoInternal.h"
#include "Kernel/IoNamespace.h"
#include "Kernel/Pool.h"
#include "Kernel/Power.h"
#include "Win/Verifier.h"

namespace Machine::Pci {
namespace {

constexpr ULONG kIdTag = 0x44496350;  // "PcID"

// Field order matters: FillResources steps past the end of each list's one-element descriptor
// array, so each "More" field must directly follow its list.
struct PdoExtension {
  ULONG magic;
  DeviceModel model;
  ULONG slot;
  ULONG windowBase;
  // Stays false for a model without registers or with a zero window length, so that ForgetDevice
  // does not unregister a window that was never registered.
  bool windowRegistered;
  CM_RESOURCE_LIST raw;
  CM_PARTIAL_RESOURCE_DESCRIPTOR rawMore;  // the list's second descriptor lands here
  CM_RESOURCE_LIST translated;
  CM_PARTIAL_RESOURCE_DESCRIPTOR translatedMore;
  SYSTEM_POWER_STATE systemPower;  // of the last system set-power request
};
// The second descriptor follows the first in memory, as the driver walks the array.
static_assert(offsetof(PdoExtension, rawMore) == offsetof(PdoExtension, raw) + sizeof(CM_RESOURCE_LIST));
constexpr ULONG kPdoMagic = 0x50434950;

// Null until the first plug, then kept; IsPhysicalDevice has to allow for the null.
PDRIVER_OBJECT g_driver = nullptr;
bool g_slotUsed[kSlotCount] = {};
std::mutex g_lock;

PdoExtension* Ext(PDEVICE_OBJECT pdo) { return static_cast<PdoExtension*>(pdo->DeviceExtension); }

// `digits` is a minimum width, not a limit: Hex(0x12, 4) gives "0012", while a longer value is
// printed in full.
std::string Hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The subsystem ID comes before its vendor ID: 0x1234 with subsystem vendor 0x5678 gives
// SUBSYS_12345678.
std::string FullId(const DeviceModel& m) {
  return "PCI\\VEN_" + Hex(m.VendorId, 4) + "&DEV_" + Hex(m.DeviceId, 4) + "&SUBSYS_" + Hex(m.SubsystemId, 4) +
         Hex(m.SubsystemVendorId, 4) + "&REV_" + Hex(m.RevisionId, 2);
}

// Runs from the most to the least specific ID. MatchDriver depends on that order, since it looks
// at the first entry only. Each ID ends in a NUL and one more NUL closes the list.
std::u16string IdList(const DeviceModel& m) {
  std::string ven = "PCI\\VEN_" + Hex(m.VendorId, 4) + "&DEV_" + Hex(m.DeviceId, 4);
  std::string subsys = "&SUBSYS_" + Hex(m.SubsystemId, 4) + Hex(m.SubsystemVendorId, 4);
  std::string rev = "&REV_" + Hex(m.RevisionId, 2);
  std::u16string out;
  for (const std::string& id : {ven + subsys + rev, ven + subsys, ven + rev, ven}) out += Io::Utf16(id) + u'\0';
  out += u'\0';
  return out;
}

// Reads the model and windowBase from the extension, so both must be set before the call. The
// memory range is the same in the raw and translated lists; only the interrupt level differs.
void FillResources(PdoExtension* e, PCM_RESOURCE_LIST list, bool translated) {
  list->Count = 1;
  list->List[0].InterfaceType = PCIBus;
  list->List[0].BusNumber = kBusNumber;
  CM_PARTIAL_RESOURCE_LIST& partial = list->List[0].PartialResourceList;
  partial.Version = 1;
  partial.Revision = 1;
  partial.Count = 0;
  CM_PARTIAL_RESOURCE_DESCRIPTOR* d = partial.PartialDescriptors;
  d->Type = CmResourceTypeMemory;
  d->ShareDisposition = CmResourceShareDeviceExclusive;
  d->Flags = CM_RESOURCE_MEMORY_READ_WRITE;
  d->u.Memory.Start.QuadPart = e->windowBase;
  d->u.Memory.Length = e->model.RegisterWindowLength;
  partial.Count = 1;
  if (!e->model.Interrupt) return;
  // Leaves the list's own array and lands in rawMore or translatedMore.
  ++d;
  ULONG vector = e->model.Interrupt->Vector();
  d->Type = CmResourceTypeInterrupt;
  d->ShareDisposition = CmResourceShareShared;
  d->Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  // Vector 18 gives level 12 + 18 % 16 = 14 in the translated list; the raw list keeps 18.
  d->u.Interrupt.Level = translated ? kInterruptIrqlBase + vector % 16 : vector;
  d->u.Interrupt.Vector = vector;
  d->u.Interrupt.Affinity = 1;
  partial.Count = 2;
}

// Returns the parameter instead of rereading the IRP, which may be gone once IoCompleteRequest has
// run.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// For requests the bus does not handle: the status the IRP arrived with is kept. It is read before
// completion because the IRP must not be touched afterwards.
NTSTATUS CompleteUnchanged(PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Copies exactly the given characters, so `text` must already hold its terminators. The buffer
// passes to whoever receives the IRP's answer, who frees it with ExFreePool; nullptr when the pool
// has no room.
PWSTR PoolString(const std::u16string& text) {
  size_t bytes = text.size() * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kIdTag));
  if (buffer) std::memcpy(buffer, text.data(), bytes);
  return buffer;
}

void FillCapabilities(PdoExtension* e, PDEVICE_CAPABILITIES caps) {
  caps->DeviceD1 = 0;
  caps->DeviceD2 = 0;
  caps->LockSupported = 0;
  caps->EjectSupported = 0;
  caps->Removable = 0;
  caps->UniqueID = 0;
  caps->SilentInstall = 0;
  caps->SurpriseRemovalOK = 1;
  // The device number sits in the high word and function 0 in the low one: slot 3 gives
  // 0x00030000. DevicePropertyAddress must give the same value.
  caps->Address = (e->slot << 16);
  caps->UINumber = e->slot;
  caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
  // Every system state from S1 up maps to D3, so the device counts as off whenever the system is
  // not working.
  for (int s = PowerSystemSleeping1; s < POWER_SYSTEM_MAXIMUM; ++s) caps->DeviceState[s] = PowerDeviceD3;
  caps->SystemWake = PowerSystemUnspecified;
  caps->DeviceWake = PowerDeviceUnspecified;
  caps->D3Latency = 100;
}

// The window goes before the slot is freed, so a new device in the same slot cannot meet the old
// window at its address. IoDeleteDevice comes last because `e` lives inside the device object.
void ForgetDevice(PDEVICE_OBJECT pdo) {
  PdoExtension* e = Ext(pdo);
  if (e->windowRegistered) UnregisterIoSpace(e->windowBase);
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_slotUsed[e->slot] = false;
  }
  Io::RemoveDeviceInterfaces(pdo);
  IoDeleteDevice(pdo);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT pdo, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  PdoExtension* e = Ext(pdo);
  switch (location->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      return Complete(irp, STATUS_SUCCESS, 0);
    // Only acknowledges the request. The object must survive until the IRP has returned to the PnP
    // manager, which then calls DeletePhysicalDevice.
    case IRP_MN_REMOVE_DEVICE:
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = location->Parameters.DeviceCapabilities.Capabilities;
      if (!caps || caps->Size < sizeof(DEVICE_CAPABILITIES)) return Complete(irp, STATUS_UNSUCCESSFUL, 0);
      FillCapabilities(e, caps);
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MN_QUERY_ID: {
      std::u16string text;
      switch (location->Parameters.QueryId.IdType) {
        case BusQueryHardwareIDs:
          text = IdList(e->model);
          break;
        case BusQueryDeviceID:
          text = Io::Utf16("PCI\\VEN_" + Hex(e->model.VendorId, 4) + "&DEV_" + Hex(e->model.DeviceId, 4)) + u'\0';
          break;
        case BusQueryInstanceID:
          // Slot times 8 puts the device number above the three function bits: slot 3 gives "18".
          // The text must match the instance path set in CreatePhysicalDevice.
          text = Io::Utf16("3&267A616A&0&" + Hex(e->slot * 8, 2)) + u'\0';
          break;
        default:
          return CompleteUnchanged(irp);
      }
      PWSTR buffer = PoolString(text);
      if (!buffer) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(buffer));
    }
    case IRP_MN_QUERY_DEVICE_TEXT: {
      if (location->Parameters.QueryDeviceText.DeviceTextType != DeviceTextDescription) return CompleteUnchanged(irp);
      PWSTR buffer = PoolString(std::u16string(u"PCI Multimedia Video Device") + u'\0');
      if (!buffer) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(buffer));
    }
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      // Drivers above may have put state flags into Information on the way down; passing 0 here
      // would erase them.
      return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
    default:
      return CompleteUnchanged(irp);
  }
}

// PoStartNextPowerIrp has to be called before the IRP is completed. A device set-power is recorded
// through PoSetPowerState, a system one in the extension for SystemPowerSeen.
NTSTATUS DispatchPower(PDEVICE_OBJECT pdo, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  PoStartNextPowerIrp(irp);
  switch (location->MinorFunction) {
    case IRP_MN_SET_POWER:
      if (location->Parameters.Power.Type == DevicePowerState)
        PoSetPowerState(pdo, DevicePowerState, location->Parameters.Power.State);
      else
        Ext(pdo)->systemPower = location->Parameters.Power.State.SystemState;
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_QUERY_POWER:
      return Complete(irp, STATUS_SUCCESS, 0);
    default:
      return CompleteUnchanged(irp);
  }
}

NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) { return CompleteUnchanged(irp); }

// Takes no lock, so callers must not race on the first plug; PlugPciDevice holds the PnP lock. The
// default routine fills the whole table first, then the PnP and power entries replace it.
PDRIVER_OBJECT Driver() {
  if (!g_driver) {
    g_driver = Io::CreateDriverObject(u"\\Driver\\PCI");
    for (auto& routine : g_driver->MajorFunction) routine = DispatchOther;
    g_driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    g_driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  }
  return g_driver;
}

}  // namespace

PDEVICE_OBJECT CreatePhysicalDevice(const DeviceModel& model) {
  ULONG slot = kSlotCount;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // kSlotCount doubles as "none found", and the loop stops at the lowest free slot.
    for (ULONG i = 0; i < kSlotCount && slot == kSlotCount; ++i)
      if (!g_slotUsed[i]) slot = i;
    if (slot == kSlotCount) return nullptr;
    // Claimed before g_lock is released, so a parallel call cannot pick the same slot; a failed
    // IoCreateDevice below gives it back.
    g_slotUsed[slot] = true;
  }
  std::u16string name = Io::Utf16("\\Device\\NTPNP_PCI" + Hex(slot, 4));
  UNICODE_STRING unicodeName{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
  PDEVICE_OBJECT pdo = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(Driver(), sizeof(PdoExtension), &unicodeName, FILE_DEVICE_BUS_EXTENDER, 0, FALSE,
                                 &pdo))) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_slotUsed[slot] = false;
    return nullptr;
  }
  PdoExtension* e = Ext(pdo);
  e->magic = kPdoMagic;
  e->model = model;
  e->slot = slot;
  // Slot 2 gets 0xF2000000. Slot 15 gets 0xFF000000, whose spacing ends exactly at 4 GB, so more
  // slots would overflow the ULONG.
  e->windowBase = kWindowBase + slot * kWindowSpacing;
  FillResources(e, &e->raw, false);
  FillResources(e, &e->translated, true);
  if (model.Registers && model.RegisterWindowLength) {
    RegisterIoSpace(e->windowBase, model.RegisterWindowLength, model.Registers);
    e->windowRegistered = true;
  }
  Io::SetInstancePath(pdo, Io::Utf16(FullId(model) + "\\3&267A616A&0&" + Hex(slot * 8, 2)));
  pdo->Flags |= DO_BUS_ENUMERATED_DEVICE | DO_POWER_PAGABLE;
  // The I/O manager clears this flag only for devices created in DriverEntry, so it is cleared
  // here by hand.
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  POWER_STATE d0;
  d0.DeviceState = PowerDeviceD0;
  PoSetPowerState(pdo, DevicePowerState, d0);
  return pdo;
}

// Expects the function driver to have detached during its remove request. A device still attached
// is reported and detached, so that the deletion can go on.
void DeletePhysicalDevice(PDEVICE_OBJECT physicalDevice) {
  if (physicalDevice->AttachedDevice) {
    Verifier::Fail("device %p is still attached to physical device %p after its removal request (IoDetachDevice)",
                   static_cast<void*>(physicalDevice->AttachedDevice), static_cast<void*>(physicalDevice));
    IoDetachDevice(physicalDevice);
  }
  ForgetDevice(physicalDevice);
}

bool IsPhysicalDevice(PDEVICE_OBJECT device) {
  // The driver is compared before the extension is read, because another driver's extension may
  // have any layout or be absent. The null test keeps a device without a driver from matching
  // before the first plug.
  return device && device->DriverObject == g_driver && g_driver && Ext(device)->magic == kPdoMagic;
}

std::u16string HardwareIds(PDEVICE_OBJECT physicalDevice) { return IdList(Ext(physicalDevice)->model); }

ULONG SlotOf(PDEVICE_OBJECT physicalDevice) { return Ext(physicalDevice)->slot; }

SYSTEM_POWER_STATE SystemPowerSeen(PDEVICE_OBJECT physicalDevice) { return Ext(physicalDevice)->systemPower; }

// Points into the device extension, so it is valid only until DeletePhysicalDevice.
PCM_RESOURCE_LIST RawResources(PDEVICE_OBJECT physicalDevice) { return &Ext(physicalDevice)->raw; }

PCM_RESOURCE_LIST TranslatedResources(PDEVICE_OBJECT physicalDevice) { return &Ext(physicalDevice)->translated; }

// Replaces the whole content of `value`; text includes its final NULs, which therefore count in
// the length IoGetDeviceProperty reports. When the result is false, `value` is untouched.
bool DeviceProperty(PDEVICE_OBJECT physicalDevice, DEVICE_REGISTRY_PROPERTY property, std::vector<UCHAR>* value) {
  PdoExtension* e = Ext(physicalDevice);
  auto putText = [value](const std::u16string& text) {
    value->resize(text.size() * sizeof(WCHAR));
    std::memcpy(value->data(), text.data(), value->size());
  };
  auto putUlong = [value](ULONG v) {
    value->resize(sizeof v);
    std::memcpy(value->data(), &v, sizeof v);
  };
  switch (property) {
    case DevicePropertyHardwareID:
      putText(IdList(e->model));
      return true;
    case DevicePropertyDeviceDescription:
      putText(std::u16string(u"PCI Multimedia Video Device") + u'\0');
      return true;
    case DevicePropertyEnumeratorName:
      putText(std::u16string(u"PCI") + u'\0');
      return true;
    case DevicePropertyPhysicalDeviceObjectName:
      putText(Io::DeviceName(physicalDevice) + u'\0');
      return true;
    case DevicePropertyBusNumber:
      putUlong(kBusNumber);
      return true;
    case DevicePropertyAddress:
      putUlong(e->slot << 16);
      return true;
    case DevicePropertyUINumber:
      putUlong(e->slot);
      return true;
    case DevicePropertyLegacyBusType:
      putUlong(PCIBus);
      return true;
    default:
      return false;
  }
}

}  // namespace Machine::Pci
