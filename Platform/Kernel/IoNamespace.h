// The object namespace of the emulated machine: named devices ("\Device\X"), symbolic links in
// "\??" ("\DosDevices\X", reached from user mode as "\\.\X") and device interfaces, whose
// links ("\??\PCI#VEN_...#{guid}") user mode reaches as "\\?\PCI#VEN_...#{guid}" and SetupAPI
// lists while they are enabled.
#pragma once

#include <string>
#include <vector>

#include "Kernel/IoTypes.h"
#include "Win/Guid.h"

// `symbolicLinkName` in "\DosDevices\", "\??\" or "\GLOBAL??\"; STATUS_OBJECT_NAME_COLLISION
// when the link exists.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

// Registers (once per device, class and reference string) an interface of a physical device
// object and hands out its link name in pool the caller frees (RtlFreeUnicodeString). The
// interface starts disabled.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);

namespace Machine::Io {

// Sets the device-instance path of a physical device object ("PCI\VEN_...\3&..."); the bus
// driver does this when it creates the device. Interfaces are only registered on such devices.
void SetInstancePath(PDEVICE_OBJECT physicalDeviceObject, const std::u16string& instancePath);
std::u16string InstancePath(PDEVICE_OBJECT physicalDeviceObject);

// Resolves a user-mode device path ("\\.\X" or "\\?\...") to the device it names (the target of
// a DOS link, or the physical device of an enabled interface); nullptr when nothing answers.
PDEVICE_OBJECT ResolveUserPath(const std::string& userPath);

// User-mode paths ("\\?\...") of the interfaces of a class, enabled ones only when
// `enabledOnly`, in registration order.
std::vector<std::string> DeviceInterfacePaths(const GUID& interfaceClass, bool enabledOnly);

// Every interface of a physical device is disabled (the device vanished).
void DisableDeviceInterfaces(PDEVICE_OBJECT physicalDeviceObject);
// Every interface of a physical device is disabled and forgotten (the device goes away).
void RemoveDeviceInterfaces(PDEVICE_OBJECT physicalDeviceObject);

}  // namespace Machine::Io
