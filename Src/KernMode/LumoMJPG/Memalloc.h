// The board's DMA areas: video, audio and overlay, each physically contiguous below 4 GB,
// described by a locked memory descriptor list, plus the code table the bridge reads (allocated
// with the video area). They live from device start to device stop. Passive level.
#pragma once

#include "BoardExtension.h"
#include "Win/NtStatus.h"
#include "Win/WinTypes.h"

// STATUS_SUCCESS or STATUS_NO_SUCH_DEVICE; a failure leaves nothing of that area behind.
// The video area also empties the buffer descriptors and forgets any layout.
NTSTATUS AllocateVideoDmaBuffer(BoardExtension* board);
NTSTATUS AllocateAudioBuffer(BoardExtension* board);
NTSTATUS AllocateOverlayDmaBuffer(BoardExtension* board);

// STATUS_SUCCESS. Mappings of the area that clients still hold are undone first, so that no
// process keeps a view of memory that is given back. Freeing an area that is not allocated
// does nothing.
NTSTATUS FreeVideoDmaBuffer(BoardExtension* board);
NTSTATUS FreeAudioBuffer(BoardExtension* board);
NTSTATUS FreeOverlayDmaBuffer(BoardExtension* board);

// Probes and locks the pages of `mdl` in kernel mode for modify access. STATUS_SUCCESS, or
// STATUS_NO_SUCH_DEVICE when the probe raises.
NTSTATUS LockBuffer(BoardExtension* board, PMDL mdl);
