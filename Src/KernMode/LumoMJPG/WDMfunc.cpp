/*
 * Adds a board to the driver: AddDevice reads the bus number and hardware identifier, checks the
 * identity, takes a slot and has the function device created and attached. The slot then points at
 * the device extension, which is what GetActualDevice searches by. The identity checks come before
 * the slot is taken, so those exits have nothing to undo. Later failures release what was built,
 * and the slot goes back for the next board.
 */
#include "WDMfunc.h"

#include "KRNLfunc.h"
#include "LumoIoctl.h"
#include "LumoMsg.h"
#include "WDMhelpers.h"
#include "errlog.h"

namespace {

constexpr WCHAR kKeyDevice[] = u"DEV_";
constexpr WCHAR kKeySubsystem[] = u"SUBSYS_";
constexpr WCHAR kKeyRevision[] = u"REV_";
constexpr WCHAR kDeviceNameRoom = 32;  // characters of "\Device\Tarn<n>"

NTSTATUS Refuse(PDRIVER_OBJECT driver, ULONG event, NTSTATUS status) {
  LogError(driver, event);
  return status;
}

// Reads the board's identity; the event code of a failure goes to `event`.
NTSTATUS ReadIdentity(PDEVICE_OBJECT physicalDevice, BoardIdentity* identity, ULONG* event) {
  // The caller gets STATUS_UNSUCCESSFUL for each failure here; only the event code tells missing
  // memory from an unusable identifier.
  auto* ids = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, WDM_HARDWARE_ID_BYTES, WDM_HARDWARE_ID_TAG));
  if (!ids) {
    *event = LUMO_MSG_NO_MEMORY;
    return STATUS_UNSUCCESSFUL;
  }
  ULONG length = 0;
  // One character less than the buffer, so that the text is terminated whatever the bus answers.
  NTSTATUS status = IoGetDeviceProperty(physicalDevice, DevicePropertyHardwareID,
                                        WDM_HARDWARE_ID_BYTES - sizeof(WCHAR), ids, &length);
  if (NT_SUCCESS(status)) {
    // At most 1022 bytes were asked for, so the index is 511 at the highest, the last character of
    // the 1024-byte buffer.
    ids[length / sizeof(WCHAR)] = 0;
    if (!WDMhelp_QueryDeviceString(ids, identity)) status = STATUS_UNSUCCESSFUL;
  }
  ExFreePool(ids);
  if (!NT_SUCCESS(status)) {
    *event = LUMO_MSG_REGISTRATION;
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// InUse holds the bus number as its mark, so a slot has to be compared with WDM_SLOT_FREE and not
// tested as a flag. NULL means that no slot was free, and the count is then unchanged.
BoardSlot* TakeSlot(DriverGlobals* globals, ULONG busNumber) {
  for (BoardSlot& slot : globals->Slots) {
    if (slot.InUse != WDM_SLOT_FREE) continue;
    slot.InUse = busNumber;
    ++globals->BoardCount;
    return &slot;
  }
  return nullptr;
}

// SlotIndex is kept, because the device name of the next board in this slot is built from it.
void GiveSlotBack(DriverGlobals* globals, BoardSlot* slot) {
  slot->InUse = WDM_SLOT_FREE;
  slot->Board = nullptr;
  slot->Device = SlotDevice{};
  --globals->BoardCount;
}

void SetUpBoard(BoardExtension* board, DriverGlobals* globals, BoardSlot* slot, PDEVICE_OBJECT device,
                PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT lower, PDRIVER_OBJECT driver) {
  board->OsKind = globals->OsKind;
  board->DeviceObject = device;
  board->PhysicalDeviceObject = physicalDevice;
  board->LowerDeviceObject = lower;
  board->DriverObject = driver;
  board->SlotIndex = slot->SlotIndex;
  board->Self = board;
  board->SettingsAware = 0;
  board->HardwareRunning = 0;
  board->InterruptObject = nullptr;
}

void SetUpSlot(BoardSlot* slot, BoardExtension* board, const BoardIdentity& identity) {
  slot->Board = board;
  SlotDevice& d = slot->Device;
  d = SlotDevice{};
  d.DeviceObject = board->DeviceObject;
  d.PowerState = PowerDeviceD0;
  d.PnpState = WDM_PNP_NOT_STARTED;
  d.Enabled = 0;
  d.ReinitOnWake = 1;
  d.DeviceId = identity.DeviceId;
  d.SubsystemVendor = identity.SubsystemVendor;
  d.SubsystemId = identity.SubsystemId;
  d.Revision = identity.Revision;
}

// The function device of the board in `slot`, attached to the bus's device.
NTSTATUS CreateFunctionDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice, DriverGlobals* globals,
                              BoardSlot* slot, const BoardIdentity& identity) {
  // Named, so that the DOS-device link of the board has a target.
  WCHAR nameBuffer[kDeviceNameRoom];
  UNICODE_STRING name;
  BoardDeviceName(slot->SlotIndex, nameBuffer, sizeof nameBuffer, &name);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(BoardExtension), &name, LUMO_DEVICE_TYPE, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return Refuse(driver, LUMO_MSG_DEVICE_OBJECT, status);
  // The result is the device that was on top of the stack until now; requests passed down go to it
  // and not straight to physicalDevice.
  PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(device, physicalDevice);
  if (!lower) {
    IoDeleteDevice(device);
    return Refuse(driver, LUMO_MSG_DEVICE_OBJECT, WDM_STATUS_NOT_ATTACHED);
  }
  auto* lock = static_cast<PIO_REMOVE_LOCK>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_REMOVE_LOCK), 0));
  if (!lock) {
    // Undo runs in reverse: the device has to leave the stack before it is deleted.
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    return Refuse(driver, LUMO_MSG_NO_MEMORY, STATUS_NO_MEMORY);
  }
  IoInitializeRemoveLockEx(lock, 0, 0, 0, sizeof(IO_REMOVE_LOCK));
  auto* board = static_cast<BoardExtension*>(device->DeviceExtension);
  board->RemoveLock = lock;
  SetUpBoard(board, globals, slot, device, physicalDevice, lower, driver);
  // SetUpBoard has to come first, since the slot copies its device object from the extension.
  SetUpSlot(slot, board, identity);
  POWER_STATE d0;
  d0.DeviceState = PowerDeviceD0;
  PoSetPowerState(device, DevicePowerState, d0);
  device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  // Cleared last, since the I/O manager holds back opens and attachments while the flag is set,
  // and a device created in AddDevice has to clear it itself.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

}  // namespace

// Each key is searched from the start of the text, so their order does not matter, and the
// identity is written only after all three parse. DEV_6057, SUBSYS_00011031 and REV_02 give device
// 0x6057, subsystem vendor 0x1031, subsystem 0x0001 and revision 2.
BOOLEAN WDMhelp_QueryDeviceString(PWSTR hardwareId, BoardIdentity* identity) {
  ULONG device = 0, subsystem = 0, revision = 0;
  PWSTR at = KRNL_strbrkWC(hardwareId, kKeyDevice);
  if (!at || !KRNL_ConvertStringToLongWC(at, 4, &device)) return FALSE;
  at = KRNL_strbrkWC(hardwareId, kKeySubsystem);
  if (!at || !KRNL_ConvertStringToLongWC(at, 8, &subsystem)) return FALSE;
  at = KRNL_strbrkWC(hardwareId, kKeyRevision);
  if (!at || !KRNL_ConvertStringToLongWC(at, 2, &revision)) return FALSE;
  identity->DeviceId = static_cast<USHORT>(device);
  identity->SubsystemVendor = static_cast<USHORT>(subsystem & 0xFFFF);
  identity->SubsystemId = static_cast<USHORT>(subsystem >> 16);
  identity->Revision = static_cast<UCHAR>(revision);
  return TRUE;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
  DriverGlobals* globals = GetDriverGlobals(driver);
  if (!globals || !globals->Ready) return Refuse(driver, LUMO_MSG_RESOURCE, STATUS_NO_SUCH_DEVICE);
  ULONG busNumber = 0, length = 0;
  if (!NT_SUCCESS(IoGetDeviceProperty(physicalDevice, DevicePropertyBusNumber, sizeof busNumber, &busNumber, &length)))
    return Refuse(driver, LUMO_MSG_REGISTRATION, STATUS_UNSUCCESSFUL);
  BoardIdentity identity{};
  ULONG event = 0;
  NTSTATUS status = ReadIdentity(physicalDevice, &identity, &event);
  if (!NT_SUCCESS(status)) return Refuse(driver, event, status);
  // A subsystem vendor of 0x0000 passes as well as 0x1031. The vendor is tested before the device
  // number, so a foreign vendor gets WDM_STATUS_REFUSED whatever its device number is.
  if (identity.SubsystemVendor != WDM_SUBSYSTEM_VENDOR_NONE && identity.SubsystemVendor != WDM_SUBSYSTEM_VENDOR)
    return Refuse(driver, LUMO_MSG_DEVICE_NOT_FOUND, WDM_STATUS_REFUSED);
  if (identity.DeviceId != WDM_DEVICE_ID) return Refuse(driver, LUMO_MSG_DEVICE_NOT_FOUND, STATUS_NO_SUCH_DEVICE);
  BoardSlot* slot = TakeSlot(globals, busNumber);
  if (!slot) return Refuse(driver, LUMO_MSG_DEVICE_NOT_FOUND, STATUS_NO_SUCH_DEVICE);
  status = CreateFunctionDevice(driver, physicalDevice, globals, slot, identity);
  // A board that could not be added leaves its slot for the next one.
  if (!NT_SUCCESS(status)) GiveSlotBack(globals, slot);
  return status;
}

BoardSlot* GetActualDevice(DriverGlobals* globals, BoardExtension* board) {
  if (!globals || !board) return nullptr;
  for (BoardSlot& slot : globals->Slots)
    if (slot.InUse != WDM_SLOT_FREE && slot.Board == board) return &slot;
  return nullptr;
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
  auto* board = static_cast<BoardExtension*>(device->DeviceExtension);
  // The driver below reuses this stack location, so no completion routine may be set here; its
  // status is the answer.
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(board->LowerDeviceObject, irp);
}
