// The Plug and Play requests of a board: start with resources, DMA areas, bring-up, device
// interface and DOS-device link; the stop and removal queries, stop, surprise removal and
// removal; the capability, text and device-state queries. Passive level, one request per board
// at a time; the remove lock keeps the extension alive while a request runs.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "WDMinit.h"

inline constexpr UCHAR WDM_PNP_LAST_HANDLED = IRP_MN_SURPRISE_REMOVAL;
inline constexpr const WCHAR* WDM_DEVICE_DESCRIPTION = u"Overlay device";
inline constexpr ULONG WDM_LOCATION_SKIP = 12;        // characters of the link name not shown
inline constexpr ULONG WDM_LOCATION_OVERHEAD = 22;    // bytes the check takes off the name's length
inline constexpr ULONG WDM_LOCATION_MAX = 100;        // bytes
inline constexpr ULONG WDM_TEXT_TAG = 0x74785457;     // "WTxt"

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);

// Sends the request to the lower driver and waits until it is back with us; its status.
NTSTATUS PnpForwardAndWait(BoardExtension* board, PIRP irp);

// The bring-up at start (cold start with the registry's defaults); a failure is logged with the
// event code of its step.
NTSTATUS PnpStartupHardware(BoardExtension* board, ULONG slot);
// The device's DPC and the board's interrupt; a failed connection is logged and the board
// starts without it.
void PnpPostInit(BoardExtension* board);
void PnpUndoPostInit(BoardExtension* board);
// Stops the board: interrupt, the chips when started, software state, areas and register window.
void CallStopDevice(BoardExtension* board);

// TRUE when the board may stop or go away: not started, idle (run state stopped or none) or
// without open handles.
BOOLEAN DeviceOkayToStop(BoardExtension* board);
BOOLEAN DeviceOkayToRemove(BoardExtension* board);
