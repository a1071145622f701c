// The driver's request entry points besides Plug and Play and power: create and close with the
// per-board open count, the device-control routine that checks every request against its sizes,
// group masks, mode and run state, answers the simple ones at once and queues the rest for the
// command machine, and the shutdown routine. All run at passive level in the caller's thread.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"

// Codes that are never accepted.
inline constexpr ULONG DISPATCH_CODE_REFUSED_1 = 0xFFFF2000;
inline constexpr ULONG DISPATCH_CODE_REFUSED_2 = 0xFFFF2004;
inline constexpr ULONG DISPATCH_CODE_UNSUPPORTED = 0xFFFF202C;  // sizes checked, then not supported

inline constexpr ULONG DISPATCH_MAP_BUFFERS_IN = 16;
inline constexpr ULONG DISPATCH_MAP_BUFFERS_OUT = 28;
inline constexpr ULONG DISPATCH_BOARD_FLAGS_OUT = 4;
inline constexpr ULONG DISPATCH_OVERLAY_MAP_SIZE = 12;

// A handle opened by an administrator (its file object's FsContext2); only such a handle may use
// the diagnostic and PCI-settings requests.
inline constexpr ULONG_PTR DISPATCH_HANDLE_ADMIN = 1;

NTSTATUS DispatchOpenClose(PDEVICE_OBJECT device, PIRP irp);
// The handle's last reference is gone: the stream it owns stops, its mappings are released.
NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// Validation and immediate answers: the completion status, or STATUS_PENDING for a queued request.
NTSTATUS TarnDeviceControl(PDEVICE_OBJECT device, PIRP irp, PIO_STACK_LOCATION stack);
NTSTATUS DispatchShutdown(PDEVICE_OBJECT device, PIRP irp);
