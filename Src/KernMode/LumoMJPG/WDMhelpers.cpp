/*
 * Manages what a board holds from the system: its names and DOS link, translated resources, device
 * interface, buffers and register window. MapAllDevices allocates the three buffers before it maps
 * the window and calls UnMapAllDevices when a step fails, so failure and normal teardown share one
 * cleanup. The device name and the link are numbered from a slot, and both have to use the same
 * one for the link to reach its device. InterfaceName.Buffer doubles as the mark that an interface
 * is registered.
 */
#include "WDMhelpers.h"

#include "LumoIoctl.h"
#include "LumoMsg.h"
#include "Memalloc.h"
#include "Win/Strings.h"
#include "errlog.h"

namespace {

void EmptyName(PWSTR buffer, USHORT bufferBytes, PUNICODE_STRING name) {
  buffer[0] = 0;
  name->Buffer = buffer;
  name->Length = 0;
  name->MaximumLength = bufferBytes;
}

// `prefix` followed by the board number (slot + 1), in decimal.
void NumberedName(PCWSTR prefix, ULONG slot, PWSTR buffer, USHORT bufferBytes, PUNICODE_STRING name) {
  // The name points into the caller's buffer, which must outlive it, and the capacity is in bytes.
  // Slot 0 gives the suffix 1; twelve characters leave room for the ten digits of the largest
  // ULONG.
  EmptyName(buffer, bufferBytes, name);
  RtlAppendUnicodeToString(name, prefix);
  WCHAR digits[12];
  UNICODE_STRING number{0, sizeof digits, digits};
  RtlIntegerToUnicodeString(slot + 1, 10, &number);
  RtlAppendUnicodeStringToString(name, &number);
}

}  // namespace

NTSTATUS GetDeviceResources(SlotDevice* device, PCM_RESOURCE_LIST translated) {
  if (!translated || translated->Count == 0) return STATUS_INSUFFICIENT_RESOURCES;
  // Collected locally, so the slot record stays as it was when the list is refused. Of several
  // descriptors of one type the last one counts.
  BoardResources found{};
  const CM_PARTIAL_RESOURCE_LIST& partial = translated->List[0].PartialResourceList;
  for (ULONG i = 0; i < partial.Count; ++i) {
    const CM_PARTIAL_RESOURCE_DESCRIPTOR& d = partial.PartialDescriptors[i];
    if (d.Type == CmResourceTypeInterrupt) {
      found.InterruptLevel = d.u.Interrupt.Level;
      found.InterruptVector = d.u.Interrupt.Vector;
      found.InterruptAffinity = d.u.Interrupt.Affinity;
      found.InterruptMode = (d.Flags & CM_RESOURCE_INTERRUPT_LATCHED) ? Latched : LevelSensitive;
    } else if (d.Type == CmResourceTypeMemory) {
      found.MemoryPhysical = d.u.Memory.Start;
      found.MemoryLength = d.u.Memory.Length;
    }
  }
  // Without the bridge's window there is nothing to drive.
  if (found.MemoryLength == 0) return STATUS_INSUFFICIENT_RESOURCES;
  device->Resources = found;
  device->ResourcesValid = 1;
  return STATUS_SUCCESS;
}

void BoardDeviceName(ULONG slot, PWSTR buffer, USHORT bufferBytes, PUNICODE_STRING name) {
  NumberedName(LUMO_DEVICE_NAME, slot, buffer, bufferBytes, name);
}

NTSTATUS SymbolicLink(BoardExtension* board, ULONG slot, BOOLEAN create) {
  auto* linkBuffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, WDM_NAME_BUFFER, WDM_NAME_TAG));
  auto* deviceBuffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, WDM_NAME_BUFFER, WDM_NAME_TAG));
  NTSTATUS status = STATUS_SUCCESS;
  // Both allocations are tried before this check, so either pointer may be NULL at the end and
  // each is freed on its own.
  if (!linkBuffer || !deviceBuffer) {
    LogError(board->DriverObject, LUMO_MSG_NO_MEMORY);
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    UNICODE_STRING link, device;
    NumberedName(LUMO_DOS_LINK_PREFIX, slot, linkBuffer, WDM_NAME_BUFFER, &link);
    BoardDeviceName(slot, deviceBuffer, WDM_NAME_BUFFER, &device);
    if (create) {
      status = IoCreateSymbolicLink(&link, &device);
      if (!NT_SUCCESS(status)) LogError(board->DriverObject, LUMO_MSG_SYMBOLIC_LINK);
    } else {
      status = IoDeleteSymbolicLink(&link);
    }
  }
  if (linkBuffer) ExFreePool(linkBuffer);
  if (deviceBuffer) ExFreePool(deviceBuffer);
  return status;
}

NTSTATUS RegisterInterface(BoardExtension* board) {
  // A second call keeps the name already held instead of overwriting and leaking it.
  if (board->InterfaceName.Buffer) return STATUS_SUCCESS;
  return IoRegisterDeviceInterface(board->PhysicalDeviceObject, &INTERFACE_GUID_LUMOMJPG, nullptr,
                                   &board->InterfaceName);
}

void DeregisterInterface(BoardExtension* board) {
  if (!board->InterfaceName.Buffer) return;
  // A name that is forgotten can no longer be disabled: SetupAPI would keep listing the board.
  IoSetDeviceInterfaceState(&board->InterfaceName, FALSE);
  RtlFreeUnicodeString(&board->InterfaceName);
  // Clearing the buffer pointer lets RegisterInterface register again and makes a repeated call
  // here do nothing.
  board->InterfaceName = UNICODE_STRING{};
}

NTSTATUS EnableInterface(BoardExtension* board, BOOLEAN enable) {
  // Without a registered interface there is nothing to switch, which counts as success.
  if (!board->InterfaceName.Buffer) return STATUS_SUCCESS;
  return IoSetDeviceInterfaceState(&board->InterfaceName, enable);
}

NTSTATUS MapPhysMemoryIntoSystemSpace(PHYSICAL_ADDRESS physical, ULONG length, PUCHAR* mapped) {
  *mapped = nullptr;
  if (physical.QuadPart == 0) return STATUS_NO_SUCH_DEVICE;
  *mapped = static_cast<PUCHAR>(MmMapIoSpace(physical, length, MmNonCached));
  return *mapped ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

void UnmapPhysMemoryFromSystemSpace(PUCHAR mapped, ULONG length) {
  if (mapped) MmUnmapIoSpace(mapped, length);
}

// Works from the board's own Resources, which have to be filled in before the call.
NTSTATUS MapAllDevices(BoardExtension* board) {
  NTSTATUS status = AllocateVideoDmaBuffer(board);
  if (NT_SUCCESS(status)) status = AllocateAudioBuffer(board);
  if (NT_SUCCESS(status)) status = AllocateOverlayDmaBuffer(board);
  PUCHAR window = nullptr;
  if (NT_SUCCESS(status))
    status = MapPhysMemoryIntoSystemSpace(board->Resources.MemoryPhysical, board->Resources.MemoryLength, &window);
  // The window is mapped last, so a failure leaves no new mapping behind, only buffers. The free
  // routines have to accept buffers that were not allocated.
  if (!NT_SUCCESS(status)) {
    UnMapAllDevices(board);
    LogError(board->DriverObject, LUMO_MSG_RESOURCE_MAPPING);
    return status;
  }
  board->RegisterBase = window;
  board->RegisterPhysical = board->Resources.MemoryPhysical;
  board->RegisterLength = board->Resources.MemoryLength;
  board->InterruptLevel = board->Resources.InterruptLevel;
  board->InterruptVector = board->Resources.InterruptVector;
  board->InterruptAffinity = board->Resources.InterruptAffinity;
  board->InterruptMode = board->Resources.InterruptMode;
  return STATUS_SUCCESS;
}

void UnMapAllDevices(BoardExtension* board) {
  // Unmapping needs the old length, so base and length are cleared afterwards; the NULL base then
  // makes a repeated call skip the unmapping.
  UnmapPhysMemoryFromSystemSpace(board->RegisterBase, board->RegisterLength);
  board->RegisterBase = nullptr;
  board->RegisterLength = 0;
  FreeVideoDmaBuffer(board);
  FreeAudioBuffer(board);
  FreeOverlayDmaBuffer(board);
}
