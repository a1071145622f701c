// The power requests of a board: system sleep and wake turned into device power requests, the
// teardown on the way to D3 and the re-initialisation on the way back to D0, and the queries
// that refuse sleep while the board streams. Passive level, one power request at a time.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "WDMinit.h"

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);

// The slot's enable flag; disabling marks the board disabled, enabling clears the mark.
void DeviceEnableDispatcher(BoardExtension* board, DriverGlobals* globals, BOOLEAN enable);
// A board that could not come back: names removed, board stopped.
void DeviceFreeResources(BoardExtension* board);
