// The mapping requests: IOCTL_LUMO_MAP_BUFFERS, IOCTL_LUMO_UNMAP_BUFFERS, IOCTL_LUMO_MAP_OVERLAY
// and IOCTL_LUMO_UNMAP_MEMORY. They map memory into the caller, so the device-control dispatch
// answers them at once in the caller's context, after its size checks.
//
// Each handler completes nothing itself: it returns the status and sets IoStatus.Information
// (the answer's length on success, 0 otherwise); the dispatch routine completes the request.
#pragma once

#include "BoardExtension.h"
#include "Kernel/IoTypes.h"
#include "Win/NtStatus.h"

// Registers the caller, maps the video and audio areas and lays out (or describes) the buffers;
// LumoBufferMap answer of 28 bytes. STATUS_INSUFFICIENT_RESOURCES when no mapping or layout is
// possible (nothing of the caller is kept then); a failed audio part only empties the answer's
// audio fields.
NTSTATUS IoctlMapBuffers(BoardExtension* board, PIRP irp);
// Releases the caller's descriptors: STATUS_SUCCESS, STATUS_UNSUCCESSFUL when it has none.
NTSTATUS IoctlUnmapBuffers(BoardExtension* board, PIRP irp);
// Maps the overlay area into the caller; LumoOverlayMap answer of 12 bytes, or
// STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS IoctlMapOverlay(BoardExtension* board, PIRP irp);
// Undoes an overlay mapping named by the user address and handle of a LumoOverlayMap when it
// is the caller process's: STATUS_SUCCESS, else STATUS_INVALID_PARAMETER.
NTSTATUS IoctlUnmapMemory(BoardExtension* board, PIRP irp);
