/*
 * Takes plugged devices through their life: each becomes a node, is matched to a registered driver
 * by hardware ID prefix, and is started, stopped and removed by requests sent to the top of its
 * stack. The answers to those requests drive the node's state. A driver is loaded for its first
 * device and unloaded, with a leak check, after its last. After a surprise removal, the final step
 * waits until the stack has no open handles. One recursive lock guards drivers and nodes and stays
 * held while PnP requests run; power requests are sent without it.
 */
#include "Kernel/PnpManager.h"

#include <cstring>
#include <map>
#include <mutex>

#include "Kernel/IoInternal.h"
#include "Kernel/IoNamespace.h"
#include "Kernel/IoUserRequest.h"
#include "Kernel/LeakCheck.h"
#include "Kernel/Pool.h"
#include "Kernel/Power.h"
#include "Win/Verifier.h"


namespace Machine::Pnp {
namespace {

// `object` is non-null exactly while the driver is loaded, and `devices` counts the nodes whose
// AddDevice succeeded. The record owns the registry path text that DriverEntry is given a pointer
// to.
struct DriverRecord {
  std::string name;
  std::string prefix;
  PDRIVER_INITIALIZE entry = nullptr;
  PDRIVER_OBJECT object = nullptr;
  std::u16string registryPath;
  LeakMark mark{};
  int devices = 0;
};

// Nodes are never erased: a removed one keeps its id with a null pdo and state Removed, so State
// and LastStatus still answer for it.
struct Node {
  PDEVICE_OBJECT pdo = nullptr;
  DriverRecord* driver = nullptr;  // set once AddDevice succeeded
  NodeState state = NodeState::NoDriver;
  NTSTATUS lastStatus = STATUS_SUCCESS;
};

// Recursive because public functions call each other while holding it, as StopDevice does with
// QueryStopDevice. It is allocated and never freed, so it stays usable during static destruction.
std::recursive_mutex& Lock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
std::map<std::string, DriverRecord>& Drivers() {
  static auto* drivers = new std::map<std::string, DriverRecord>;
  return *drivers;
}
// A std::map does not move its elements, which the Node references and the devNode pointer in the
// device object rely on.
std::map<NodeId, Node>& Nodes() {
  static auto* nodes = new std::map<NodeId, Node>;
  return *nodes;
}
NodeId g_nextNode = 1;

std::string Upper(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

Node* Find(NodeId id) {
  auto it = Nodes().find(id);
  return it == Nodes().end() ? nullptr : &it->second;
}

// After reporting an unknown id it hands out a shared placeholder. That has no pdo, so SendPnp
// answers STATUS_NO_SUCH_DEVICE for it.
Node& Get(NodeId id) {
  Node* n = Find(id);
  if (!n) {
    Verifier::Fail("PnP request for device node %u, which does not exist", id);
    static Node none;
    return none;
  }
  return *n;
}

// Enters at the top of the stack, so the function driver sees the request before the bus does.
// `parameters` and `information` may be null.
NTSTATUS SendPnp(Node& n, UCHAR minor, const IO_STACK_LOCATION* parameters, ULONG_PTR* information) {
  if (!n.pdo) return STATUS_NO_SUCH_DEVICE;
  PDEVICE_OBJECT top = IoGetAttachedDevice(n.pdo);
  PIRP irp = Io::BuildIrp(top, IRP_MJ_PNP, minor);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  // Copies only the parameter union; the major and minor codes come from BuildIrp.
  if (parameters) location->Parameters = parameters->Parameters;
  return Io::SendAndWait(top, irp, information, "Plug and Play request");
}

// Only the first, most specific hardware ID is compared, in upper case: prefix "pci\ven_1234" fits
// "PCI\VEN_1234&DEV_5678...". If several drivers fit, the first by service name wins, not the
// longest prefix.
DriverRecord* MatchDriver(PDEVICE_OBJECT pdo) {
  std::u16string ids = Pci::HardwareIds(pdo);
  std::string first = Upper(Io::Narrow(ids.substr(0, ids.find(u'\0'))));
  for (auto& [key, d] : Drivers())
    if (first.compare(0, d.prefix.size(), d.prefix) == 0) return &d;
  return nullptr;
}

NTSTATUS Load(DriverRecord& d) {
  if (d.object) return STATUS_SUCCESS;
  // Taken before the driver object exists, so whatever DriverEntry allocates counts in the leak
  // check at unload.
  d.mark = TakeLeakMark();
  d.object = Io::CreateDriverObject(Io::Utf16("\\Driver\\" + d.name).c_str());
  d.registryPath = Io::Utf16("\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + d.name);
  UNICODE_STRING path{static_cast<USHORT>(d.registryPath.size() * 2), static_cast<USHORT>(d.registryPath.size() * 2),
                      d.registryPath.data()};
  NTSTATUS status = d.entry(d.object, &path);
  // Clearing `object` marks the driver as not loaded, so the next matching plug runs DriverEntry
  // again.
  if (!NT_SUCCESS(status)) {
    Io::DeleteDriverObject(d.object);
    d.object = nullptr;
  }
  return status;
}

// Call only with a loaded driver that has no devices left. The leak check comes after the driver
// object is deleted, so that the object itself is not taken for a leak.
void Unload(DriverRecord& d) {
  if (d.object->DriverUnload) d.object->DriverUnload(d.object);
  Io::DeleteDriverObject(d.object);
  d.object = nullptr;
  std::string context = "driver " + d.name + " unloaded after the removal of its last device";
  CheckLeaksSince(d.mark, context.c_str());
}

// Leaves the node in NoDriver when nothing matches, when DriverEntry fails or when the driver has
// no AddDevice; lastStatus tells a failed DriverEntry apart.
void Add(Node& n) {
  DriverRecord* d = MatchDriver(n.pdo);
  if (!d) return;
  n.lastStatus = Load(*d);
  if (!NT_SUCCESS(n.lastStatus)) return;
  PDRIVER_ADD_DEVICE addDevice = d->object->DriverExtension->AddDevice;
  if (!addDevice) {
    if (d->devices == 0) Unload(*d);
    return;
  }
  n.lastStatus = addDevice(d->object, n.pdo);
  if (!NT_SUCCESS(n.lastStatus)) {
    n.state = NodeState::AddFailed;
    // A driver loaded just for this device must not stay behind, but one that serves other devices
    // does.
    if (d->devices == 0) Unload(*d);
    return;
  }
  PDEVICE_OBJECT top = IoGetAttachedDevice(n.pdo);
  // If the driver attached nothing, the top is the physical device itself and there is nothing to
  // check.
  if (top != n.pdo && (top->Flags & DO_DEVICE_INITIALIZING))
    Verifier::Fail("AddDevice of driver %s left DO_DEVICE_INITIALIZING set on device %p", d->name.c_str(),
                   static_cast<void*>(top));
  // Set together with the count, so FinishRemoval takes back exactly what was added here.
  n.driver = d;
  ++d->devices;
  n.state = NodeState::Added;
}

// The order is fixed: the remove request needs the whole stack, the physical device can go only
// after the drivers above have let go of it, and the driver is unloaded only when its last device
// is gone.
void FinishRemoval(Node& n) {
  SendPnp(n, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
  Pci::DeletePhysicalDevice(n.pdo);
  n.pdo = nullptr;
  n.state = NodeState::Removed;
  DriverRecord* d = n.driver;
  n.driver = nullptr;
  if (d && --d->devices == 0) Unload(*d);
}

// Completes a removal that SurpriseRemoveDevice put off because handles were still open. Nodes in
// other states are left alone.
void OnStackIdle(PDEVICE_OBJECT bottom) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  for (auto& [id, n] : Nodes())
    if (n.pdo == bottom && n.state == NodeState::SurpriseRemoved) FinishRemoval(n);
}

// Added is also the state after StopDevice, so a stopped device can be started again, and a failed
// start can be retried.
bool CanStart(NodeState s) { return s == NodeState::Added || s == NodeState::StartFailed; }

}  // namespace

// Service names differing only in case share one record; registering an unloaded driver again
// replaces its prefix and entry point. Devices plugged earlier are not matched again.
void RegisterDriver(const std::string& serviceName, const std::string& hardwareIdPrefix, PDRIVER_INITIALIZE entry) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  DriverRecord& d = Drivers()[Upper(serviceName)];
  if (d.object) {
    Verifier::Fail("driver %s registered again while it is loaded", serviceName.c_str());
    return;
  }
  d.name = serviceName;
  d.prefix = Upper(hardwareIdPrefix);
  d.entry = entry;
}

void UnregisterDriver(const std::string& serviceName) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  auto it = Drivers().find(Upper(serviceName));
  if (it == Drivers().end()) return;
  // Nodes hold pointers to the record, so it must not be erased while the driver is loaded. An
  // unknown name is ignored.
  if (it->second.object) {
    Verifier::Fail("driver %s unregistered while it still serves %d devices", serviceName.c_str(),
                   it->second.devices);
    return;
  }
  Drivers().erase(it);
}

// Returns kNoNode only when the bus gives no device. A missing driver or a failed start still
// yields an id, so callers must check State and LastStatus.
NodeId PlugPciDevice(const Pci::DeviceModel& model) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "PlugPciDevice");
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Io::SetStackIdleHook(OnStackIdle);
  PDEVICE_OBJECT pdo = Pci::CreatePhysicalDevice(model);
  if (!pdo) return kNoNode;
  NodeId id = g_nextNode++;
  Node& n = Nodes()[id];
  n.pdo = pdo;
  pdo->IoState->devNode = &n;
  Add(n);
  if (n.state == NodeState::Added) StartDevice(id);
  return id;
}

NodeState State(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  return Get(node).state;
}

NTSTATUS LastStatus(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  return Get(node).lastStatus;
}

PDEVICE_OBJECT PhysicalDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  return Get(node).pdo;
}

PDEVICE_OBJECT TopDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  return n.pdo ? IoGetAttachedDevice(n.pdo) : nullptr;
}

NTSTATUS StartDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  if (!CanStart(n.state)) return STATUS_INVALID_DEVICE_STATE;
  IO_STACK_LOCATION parameters{};
  // The lists are not copied; the driver receives pointers into the physical device's extension.
  parameters.Parameters.StartDevice.AllocatedResources = Pci::RawResources(n.pdo);
  parameters.Parameters.StartDevice.AllocatedResourcesTranslated = Pci::TranslatedResources(n.pdo);
  n.lastStatus = SendPnp(n, IRP_MN_START_DEVICE, &parameters, nullptr);
  if (!NT_SUCCESS(n.lastStatus)) {
    n.state = NodeState::StartFailed;
    return n.lastStatus;
  }
  n.state = NodeState::Started;
  // Both answers are discarded and their failure does not change the result; the driver simply
  // sees these queries after a successful start.
  DEVICE_CAPABILITIES capabilities;
  QueryCapabilities(node, &capabilities);
  PNP_DEVICE_STATE deviceState;
  QueryPnpDeviceState(node, &deviceState);
  return n.lastStatus;
}

NTSTATUS QueryStopDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  if (n.state != NodeState::Started) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = SendPnp(n, IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr);
  if (NT_SUCCESS(status)) n.state = NodeState::StopPending;
  return status;
}

// Sends the request whatever the state, which StopDevice needs after a refused query, when the
// node is still Started.
NTSTATUS CancelStopDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  NTSTATUS status = SendPnp(n, IRP_MN_CANCEL_STOP_DEVICE, nullptr, nullptr);
  if (n.state == NodeState::StopPending) n.state = NodeState::Started;
  return status;
}

NTSTATUS StopDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  NTSTATUS status = QueryStopDevice(node);
  if (!NT_SUCCESS(status)) {
    // Drivers above the one that refused may already have prepared to stop, so they are told it is
    // off. A node that was not Started got no query and needs no cancel.
    if (Get(node).state == NodeState::Started) CancelStopDevice(node);
    return status;
  }
  Node& n = Get(node);
  status = SendPnp(n, IRP_MN_STOP_DEVICE, nullptr, nullptr);
  // The node counts as stopped whatever the drivers answer, and StartDevice accepts it again.
  n.state = NodeState::Added;
  return status;
}

NTSTATUS QueryRemoveDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  if (n.state == NodeState::Removed || n.state == NodeState::SurpriseRemoved) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = SendPnp(n, IRP_MN_QUERY_REMOVE_DEVICE, nullptr, nullptr);
  if (NT_SUCCESS(status)) n.state = NodeState::RemovePending;
  return status;
}

NTSTATUS CancelRemoveDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  NTSTATUS status = SendPnp(n, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr);
  if (n.state == NodeState::RemovePending) n.state = NodeState::Started;
  return status;
}

NTSTATUS RemoveDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  if (n.state == NodeState::Removed) return STATUS_NO_SUCH_DEVICE;
  // A surprise-removed device is already gone, so nobody is asked and the removal goes straight to
  // its end.
  if (n.state != NodeState::SurpriseRemoved) {
    NodeState before = n.state;
    NTSTATUS status = QueryRemoveDevice(node);
    if (!NT_SUCCESS(status)) {
      // Undoes what drivers that accepted the query may have prepared. The earlier state is put
      // back, so a node in StartFailed stays there instead of appearing Started.
      SendPnp(n, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr);
      n.state = before;
      return status;
    }
  }
  FinishRemoval(n);
  return STATUS_SUCCESS;
}

void SurpriseRemoveDevice(NodeId node) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  Node& n = Get(node);
  if (n.state == NodeState::Removed || n.state == NodeState::SurpriseRemoved) return;
  n.state = NodeState::SurpriseRemoved;
  Io::DisableDeviceInterfaces(n.pdo);
  SendPnp(n, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
  // With handles still open the node stays SurpriseRemoved until OnStackIdle finishes the job.
  if (Io::OpenCount(n.pdo) == 0) FinishRemoval(n);
}

NTSTATUS QueryCapabilities(NodeId node, DEVICE_CAPABILITIES* capabilities) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  *capabilities = DEVICE_CAPABILITIES{};
  // Must be set before sending, since the bus rejects a structure with a smaller Size. All ones in
  // Address and UINumber mean "unknown" until a driver fills them in.
  capabilities->Size = sizeof(DEVICE_CAPABILITIES);
  capabilities->Version = 1;
  capabilities->Address = 0xFFFFFFFFu;
  capabilities->UINumber = 0xFFFFFFFFu;
  IO_STACK_LOCATION parameters{};
  parameters.Parameters.DeviceCapabilities.Capabilities = capabilities;
  return SendPnp(Get(node), IRP_MN_QUERY_CAPABILITIES, &parameters, nullptr);
}

NTSTATUS QueryDeviceText(NodeId node, DEVICE_TEXT_TYPE type, std::u16string* text) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  text->clear();
  IO_STACK_LOCATION parameters{};
  parameters.Parameters.QueryDeviceText.DeviceTextType = type;
  parameters.Parameters.QueryDeviceText.LocaleId = 0x409;
  ULONG_PTR information = 0;
  NTSTATUS status = SendPnp(Get(node), IRP_MN_QUERY_DEVICE_TEXT, &parameters, &information);
  // The answer is a pool string that now belongs to this function, so it is copied and freed. On
  // failure `text` stays empty.
  if (NT_SUCCESS(status) && information) {
    auto* answer = reinterpret_cast<PWSTR>(information);
    *text = answer;
    ExFreePool(answer);
  }
  return status;
}

NTSTATUS QueryPnpDeviceState(NodeId node, PNP_DEVICE_STATE* state) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  ULONG_PTR information = 0;
  NTSTATUS status = SendPnp(Get(node), IRP_MN_QUERY_PNP_DEVICE_STATE, nullptr, &information);
  *state = NT_SUCCESS(status) ? static_cast<PNP_DEVICE_STATE>(information) : 0;
  return status;
}

// Bypasses the state handling: the node's state stays as it is, whatever the minor function.
NTSTATUS SendPnpRequest(NodeId node, UCHAR minorFunction, const IO_STACK_LOCATION* parameters, ULONG_PTR* information) {
  std::lock_guard<std::recursive_mutex> hold(Lock());
  return SendPnp(Get(node), minorFunction, parameters, information);
}

// The lock is held only inside TopDevice. A refused query ends the attempt before any set-power is
// sent.
NTSTATUS SleepDevice(NodeId node, SYSTEM_POWER_STATE state) {
  PDEVICE_OBJECT top = TopDevice(node);
  if (!top) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = Power::SendSystemPowerIrp(top, IRP_MN_QUERY_POWER, state);
  if (!NT_SUCCESS(status)) return status;
  return Power::SendSystemPowerIrp(top, IRP_MN_SET_POWER, state);
}

// Sends no query, because a return to the working state is not up for refusal.
NTSTATUS WakeDevice(NodeId node) {
  PDEVICE_OBJECT top = TopDevice(node);
  if (!top) return STATUS_NO_SUCH_DEVICE;
  return Power::SendSystemPowerIrp(top, IRP_MN_SET_POWER, PowerSystemWorking);
}

}  // namespace Machine::Pnp

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY deviceProperty, ULONG bufferLength,
                             PVOID propertyBuffer, PULONG resultLength) {
  *resultLength = 0;
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
  if (!Machine::Pci::IsPhysicalDevice(deviceObject)) return STATUS_INVALID_DEVICE_REQUEST;
  std::vector<UCHAR> value;
  if (!Machine::Pci::DeviceProperty(deviceObject, deviceProperty, &value)) return STATUS_INVALID_PARAMETER_2;
  *resultLength = static_cast<ULONG>(value.size());
  // Tested before the null buffer, so a caller can pass length 0 and nullptr to learn the size:
  // the bus number gives STATUS_BUFFER_TOO_SMALL with resultLength 4.
  if (bufferLength < value.size()) return STATUS_BUFFER_TOO_SMALL;
  if (!propertyBuffer) return STATUS_INVALID_PARAMETER;
  std::memcpy(propertyBuffer, value.data(), value.size());
  return STATUS_SUCCESS;
}
