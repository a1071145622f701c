// Adding a board: its identity from the hardware identifier, its slot, its function device and
// extension; the slot record of a board; the system-control pass-through. Passive level.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "WDMinit.h"

inline constexpr ULONG WDM_HARDWARE_ID_BYTES = 1024;
inline constexpr ULONG WDM_HARDWARE_ID_TAG = 0x64695748;  // "HWid"
inline constexpr USHORT WDM_DEVICE_ID = 0x6057;
inline constexpr USHORT WDM_SUBSYSTEM_VENDOR_NONE = 0x0000;
inline constexpr USHORT WDM_SUBSYSTEM_VENDOR = 0x1031;
inline constexpr NTSTATUS WDM_STATUS_REFUSED = NtStatusFrom(0xC0070001u);  // another subsystem vendor
inline constexpr NTSTATUS WDM_STATUS_NOT_ATTACHED = NtStatusFrom(0xC00002B6u);

// The identity a hardware identifier gives.
struct BoardIdentity {
  USHORT DeviceId;
  USHORT SubsystemVendor;
  USHORT SubsystemId;
  UCHAR Revision;
};

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
// Parses "...DEV_dddd...SUBSYS_ssssvvvv...REV_rr..." (hexadecimal); FALSE when a key or digit is missing.
BOOLEAN WDMhelp_QueryDeviceString(PWSTR hardwareId, BoardIdentity* identity);
// The slot of the board, or NULL when the driver record does not know it.
BoardSlot* GetActualDevice(DriverGlobals* globals, BoardExtension* board);
// Passes every request down unchanged.
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp);
