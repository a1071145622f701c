// The PCI bus driver of the emulated machine. A test (or a simulated board) plugs a device
// model; the bus gives it a physical device object with its identity ("PCI\VEN_xxxx&DEV_yyyy&
// SUBSYS_ssssvvvv&REV_rr"), a bus number and slot, a memory window at which its register file
// decodes (registered with the register-window manager) and its interrupt line as one shared,
// level-triggered interrupt.
#pragma once

#include <string>
#include <vector>

#include "Kernel/IoSpace.h"
#include "Kernel/IoTypes.h"
#include "Kernel/KeInterrupt.h"

namespace Machine::Pci {

// What a simulated PCI device provides. `Registers` and `Interrupt` must outlive the device's
// presence on the bus; `Interrupt` may be null for a device without an interrupt.
struct DeviceModel {
  USHORT VendorId = 0;
  USHORT DeviceId = 0;
  USHORT SubsystemVendorId = 0;
  USHORT SubsystemId = 0;
  UCHAR RevisionId = 0;
  IoSpaceDevice* Registers = nullptr;
  ULONG RegisterWindowLength = 0;
  InterruptLine* Interrupt = nullptr;
};

// Physical base of the register window of slot `n`: kWindowBase + n * kWindowSpacing.
constexpr ULONG kWindowBase = 0xF0000000u;
constexpr ULONG kWindowSpacing = 0x01000000u;
constexpr ULONG kBusNumber = 0;
// The interrupt level a vector is translated to.
constexpr KIRQL kInterruptIrqlBase = 12;
// The bus supports this many slots.
constexpr ULONG kSlotCount = 16;

// Creates the physical device object of a newly plugged device; nullptr when every slot is taken.
PDEVICE_OBJECT CreatePhysicalDevice(const DeviceModel& model);
// The device has left the bus and its removal request is done: the physical device object is
// deleted, its interfaces forgotten and its register window disappears.
void DeletePhysicalDevice(PDEVICE_OBJECT physicalDevice);
bool IsPhysicalDevice(PDEVICE_OBJECT device);

// Identification and resources of a physical device object.
std::u16string HardwareIds(PDEVICE_OBJECT physicalDevice);  // MULTI_SZ contents, with the final NULs
ULONG SlotOf(PDEVICE_OBJECT physicalDevice);
PCM_RESOURCE_LIST RawResources(PDEVICE_OBJECT physicalDevice);
PCM_RESOURCE_LIST TranslatedResources(PDEVICE_OBJECT physicalDevice);
// The system state of the last system set-power request that reached the bus (passed down by
// the function driver); the unset state (0) before any.
SYSTEM_POWER_STATE SystemPowerSeen(PDEVICE_OBJECT physicalDevice);
// What IoGetDeviceProperty answers for it; false for properties the bus does not know.
bool DeviceProperty(PDEVICE_OBJECT physicalDevice, DEVICE_REGISTRY_PROPERTY property, std::vector<UCHAR>* value);

}  // namespace Machine::Pci
