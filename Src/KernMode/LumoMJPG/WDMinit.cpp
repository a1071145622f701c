/*
 * Sets up the driver-wide record that the Plug and Play and power code later looks up through the
 * driver object. The entry allocates the record first, since the slots and the registry path copy
 * live in it, then fills the dispatch table. No board is touched here: the slots start out free
 * and boards come in through AddDevice. Unload gives back the path copy alone.
 */
#include "WDMinit.h"

#include <cstring>

#include "Dispatch.h"
#include "LumoMsg.h"
#include "OsKind.h"
#include "StartIO.h"
#include "WDMfunc.h"
#include "WDMpnp.h"
#include "WDMpower.h"
#include "errlog.h"

namespace {
int g_driverGlobalsKey;  // its address identifies the record among the driver-object extensions

void InitSlots(DriverGlobals* globals) {
  for (ULONG i = 0; i < WDM_MAX_BOARDS; ++i) {
    BoardSlot& slot = globals->Slots[i];
    slot = BoardSlot{};
    // The marker is needed because a zeroed InUse would read as a board on bus number 0.
    slot.InUse = WDM_SLOT_FREE;
    slot.SlotIndex = i;
  }
}

void SetRoutines(PDRIVER_OBJECT driver) {
  driver->DriverStartIo = StartIO;
  driver->DriverUnload = DriverUnload;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_SHUTDOWN] = DispatchShutdown;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
}

// Makes a terminated copy that outlives the entry call. A path of 100 bytes gets a 102-byte buffer
// with the terminator at index 50, while Length stays 100. A null path gives an empty, terminated
// string.
NTSTATUS CopyRegistryPath(DriverGlobals* globals, PUNICODE_STRING registryPath) {
  const USHORT length = registryPath ? registryPath->Length : 0;
  const USHORT room = static_cast<USHORT>(length + WDM_PATH_EXTRA);
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, room, WDM_PATH_TAG));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  if (length) std::memcpy(buffer, registryPath->Buffer, length);
  buffer[length / sizeof(WCHAR)] = 0;
  globals->RegistryPath.Buffer = buffer;
  globals->RegistryPath.Length = length;
  globals->RegistryPath.MaximumLength = room;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS AllocateDriverGlobals(PDRIVER_OBJECT driver, DriverGlobals** globals) {
  PVOID record = nullptr;
  // The I/O manager owns this memory and releases it with the driver object, so it must not be
  // freed by hand.
  const NTSTATUS status = IoAllocateDriverObjectExtension(driver, &g_driverGlobalsKey, sizeof(DriverGlobals), &record);
  if (!NT_SUCCESS(status)) return status;
  *globals = static_cast<DriverGlobals*>(record);
  **globals = DriverGlobals{};
  return STATUS_SUCCESS;
}

DriverGlobals* GetDriverGlobals(PDRIVER_OBJECT driver) {
  if (!driver) return nullptr;
  return static_cast<DriverGlobals*>(IoGetDriverObjectExtension(driver, &g_driverGlobalsKey));
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  DriverGlobals* globals = nullptr;
  NTSTATUS status = AllocateDriverGlobals(driver, &globals);
  if (!NT_SUCCESS(status)) {
    LogError(driver, LUMO_MSG_NO_MEMORY);
    return status;
  }
  globals->AddDevice = AddDevice;
  globals->Ready = 1;
  globals->BoardCount = 0;
  // WDM 1.10 came with Windows 2000, while Windows 98 and Me report lower versions, so the answer
  // separates the two families.
  globals->OsKind = IoIsWdmVersionAvailable(1, 0x10) ? LUMO_OS_NT : LUMO_OS_WIN9X;
  InitSlots(globals);
  SetRoutines(driver);
  status = CopyRegistryPath(globals, registryPath);
  if (!NT_SUCCESS(status)) {
    LogError(driver, LUMO_MSG_NO_MEMORY);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

void DriverUnload(PDRIVER_OBJECT driver) {
  DriverGlobals* globals = GetDriverGlobals(driver);
  if (!globals || !globals->RegistryPath.Buffer) return;
  ExFreePool(globals->RegistryPath.Buffer);
  globals->RegistryPath = UNICODE_STRING{};
}
