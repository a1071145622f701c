// The driver entry and the driver-wide record (the driver-object extension, found by the driver
// object) with its eight board slots.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "PnpData.h"

inline constexpr ULONG WDM_MAX_BOARDS = 8;
inline constexpr ULONG WDM_SLOT_FREE = 0xFFFFFFFF;         // in-use marker of a free slot
inline constexpr ULONG WDM_PATH_TAG = 0x206D6457;           // "Wdm " (the registry path copy)
inline constexpr USHORT WDM_PATH_EXTRA = 2;                 // room for the terminating NUL

// Plug and Play state of a slot.
inline constexpr ULONG WDM_PNP_NOT_STARTED = 0;
inline constexpr ULONG WDM_PNP_STARTED = 1;
inline constexpr ULONG WDM_PNP_STOP_PENDING = 2;
inline constexpr ULONG WDM_PNP_REMOVE_PENDING = 3;
inline constexpr ULONG WDM_PNP_SURPRISE_REMOVED = 4;
inline constexpr ULONG WDM_PNP_REMOVED = 5;

// What the slot keeps of its board.
struct SlotDevice {
  PDEVICE_OBJECT DeviceObject;
  ULONG ResourcesValid;
  ULONG Enabled;                      // set by the power code: requests may run
  DEVICE_CAPABILITIES Capabilities;   // as the bus answered the capability query
  ULONG PnpState;                     // WDM_PNP_...
  ULONG PnpStateBeforeQuery;          // restored by a cancelled query
  ULONG DeviceStateBits;              // answered to the device-state query under...
  LONG DeviceStateMask;               // ...this mask, taken once
  DEVICE_POWER_STATE PowerState;
  ULONG ReinitOnWake;                 // the wake-up brings the chips up again
  USHORT DeviceId;
  USHORT SubsystemVendor;
  USHORT SubsystemId;
  UCHAR Revision;
  BoardResources Resources;
};

struct BoardSlot {
  ULONG InUse;  // the bus number of the board, WDM_SLOT_FREE when free
  ULONG SlotIndex;
  BoardExtension* Board;
  SlotDevice Device;
};

struct DriverGlobals {
  BoardSlot Slots[WDM_MAX_BOARDS];
  ULONG BoardCount;  // boards added
  ULONG OsKind;      // LUMO_OS_... (OsKind.h)
  ULONG Ready;       // 1 once the driver entry has set the record up
  PDRIVER_ADD_DEVICE AddDevice;
  UNICODE_STRING RegistryPath;  // the copy of the path given at entry (paged pool)
};

// Allocates the driver's record, zeroed (the driver entry's first step).
NTSTATUS AllocateDriverGlobals(PDRIVER_OBJECT driver, DriverGlobals** globals);
// The record of the driver, or NULL when there is none.
DriverGlobals* GetDriverGlobals(PDRIVER_OBJECT driver);

// Sets the record and the driver's routines up; STATUS_SUCCESS, or the failure of the record's
// or the path copy's allocation (logged as LUMO_MSG_NO_MEMORY).
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
// Frees the registry path copy.
void DriverUnload(PDRIVER_OBJECT driver);
