// The Plug and Play manager. Drivers are registered with the start of the hardware identifiers
// they serve (an entry point, or a module the user-mode loader found, see User/Module.h); when
// a device is plugged the manager loads the driver once (DriverEntry), adds the device
// (AddDevice), starts it with its resources and queries its capabilities and device state.
// Tests then stop, remove and surprise-remove it, and send the query requests directly.
//
// A driver is unloaded (DriverUnload) when its last device has gone; whatever pool, MDLs,
// user mappings or register windows it allocated since it was loaded and still holds then are
// reported as leaks.
#pragma once

#include <string>

#include "Kernel/IoTypes.h"
#include "Kernel/PciBus.h"

// Answers what the bus and the PnP manager know of a physical device object:
// STATUS_BUFFER_TOO_SMALL (with the size needed in `resultLength`) beyond the caller's buffer,
// STATUS_INVALID_DEVICE_REQUEST for a device that is not a physical device object.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY deviceProperty, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength);

namespace Machine::Pnp {

// Registers the driver `serviceName` for devices whose first hardware identifier starts with
// `hardwareIdPrefix` (case-insensitive, e.g. "PCI\VEN_1031&DEV_6057").
void RegisterDriver(const std::string& serviceName, const std::string& hardwareIdPrefix, PDRIVER_INITIALIZE entry);
// Forgets a driver that has no devices (for test isolation).
void UnregisterDriver(const std::string& serviceName);

using NodeId = ULONG;
constexpr NodeId kNoNode = 0;

enum class NodeState {
  NoDriver,         // no driver matched, or its DriverEntry failed
  AddFailed,        // AddDevice failed
  Added,            // added, not started (also after a stop)
  StartFailed,
  Started,
  StopPending,      // query-stop succeeded
  RemovePending,    // query-remove succeeded
  SurpriseRemoved,  // waiting for the last handle before the removal request
  Removed,
};

// Plugs a device model into the PCI bus, adds it to its driver and starts it. kNoNode when
// the bus has no free slot.
NodeId PlugPciDevice(const Pci::DeviceModel& model);

NodeState State(NodeId node);
// Status of the last add or start attempt.
NTSTATUS LastStatus(NodeId node);
PDEVICE_OBJECT PhysicalDevice(NodeId node);
// The top of the device's stack (the function device once a driver added it).
PDEVICE_OBJECT TopDevice(NodeId node);

NTSTATUS StartDevice(NodeId node);
NTSTATUS QueryStopDevice(NodeId node);
NTSTATUS CancelStopDevice(NodeId node);
// Query-stop, then stop (cancel-stop when the query fails).
NTSTATUS StopDevice(NodeId node);
NTSTATUS QueryRemoveDevice(NodeId node);
NTSTATUS CancelRemoveDevice(NodeId node);
// Query-remove, then removal and the device leaves the bus (cancel-remove when the query
// fails: the device stays).
NTSTATUS RemoveDevice(NodeId node);
// The device vanishes: IRP_MN_SURPRISE_REMOVAL at once, IRP_MN_REMOVE_DEVICE when the last
// handle on it closes (at once when none is open).
void SurpriseRemoveDevice(NodeId node);

NTSTATUS QueryCapabilities(NodeId node, DEVICE_CAPABILITIES* capabilities);
NTSTATUS QueryDeviceText(NodeId node, DEVICE_TEXT_TYPE type, std::u16string* text);
NTSTATUS QueryPnpDeviceState(NodeId node, PNP_DEVICE_STATE* state);
// Any other PnP request, with its parameters in `parameters` (its minor function and the
// Parameters union are used); answers the final status and Information.
NTSTATUS SendPnpRequest(NodeId node, UCHAR minorFunction, const IO_STACK_LOCATION* parameters, ULONG_PTR* information);

// System power for one device: IRP_MN_QUERY_POWER then IRP_MN_SET_POWER with a system state
// (the driver turns it into device power IRPs). Sleep answers the query's status when the
// driver refuses.
NTSTATUS SleepDevice(NodeId node, SYSTEM_POWER_STATE state);
NTSTATUS WakeDevice(NodeId node);

}  // namespace Machine::Pnp
