// State the command machine and the modes share with the interrupt service routine changes
// only in the Sync_ routines, which run under the board's interrupt lock. Also the test for a
// running bridge and the board reset, which stops all streaming and returns the board to its
// idle routing.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "LumoIoctl.h"

inline constexpr ULONG SYNC_NO_SLOT = 0xFFFFFFFF;        // SyncSlot: no stream start waits
inline constexpr DWORD SYNC_COUNTER_UNSET = 0xFFFFFFFF;  // the shared frame counter before the first frame

// Routing modes the reset goes back to (vidinout).
inline constexpr ULONG SYNC_ROUTE_INPUT = 1;
inline constexpr ULONG SYNC_ROUTE_SAA7110_INPUT = 4;

// Runs `routine` with `context` under the board's interrupt lock. Before the interrupt is
// connected nothing else runs on the board, so the routine runs as it is.
BOOLEAN SyncExecute(BoardExtension* board, PKSYNCHRONIZE_ROUTINE routine, PVOID context);

// STATUS_UNSUCCESSFUL while the bridge streams, else STATUS_SUCCESS.
NTSTATUS CheckHardwareStatus(BoardExtension* board);
// Stops all streaming; with a block also returns the routing to the input and leaves mode and
// run state at LUMO_MODE_NONE / LUMO_RUN_NONE. A pending pause or stop completes with success,
// an awaited single frame fails (STATUS_UNSUCCESSFUL). STATUS_SUCCESS.
NTSTATUS ResetHardware(BoardExtension* board, LumoModeParams* params);

// The synchronised routines; each takes the board and returns TRUE.
BOOLEAN Sync_ResetDevice(PVOID board);
BOOLEAN Sync_StopISR(PVOID board);
BOOLEAN Sync_SetPause(PVOID board);
BOOLEAN Sync_ClearPause(PVOID board);
BOOLEAN Sync_SetCaptureStop(PVOID board);
// Answers IOCTL_LUMO_GET_POSITION in the device's current request.
BOOLEAN Sync_GetPosition(PVOID board);
BOOLEAN Sync_MuteAudio(PVOID board);
