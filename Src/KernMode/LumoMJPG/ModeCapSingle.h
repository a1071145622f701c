// Single-frame capture: one frame of the video input is compressed into video buffer 0 of the
// shared area. The request stays pending from the start-I/O path until the single-frame DPC
// work (DpcCaptureSingleFrame, DpcCap) has the frame or gives up.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// Buffer 0 takes the frame; the bridge writes its first frame through slot 0 and its second,
// the one published, through slot 1 into the same buffer.
inline constexpr ULONG MODECAPSINGLE_BUFFER = 0;

// IOCTL_LUMO_CAPTURE_FRAME: STATUS_SUCCESS when the capture runs (the request then stays
// pending), STATUS_UNSUCCESSFUL when the set-up failed, writing the LumoParamResult into
// `result` (which may be the block itself) and its length into `information`; STATUS_UNSUCCESSFUL
// with nothing written or set up when no buffers are mapped.
NTSTATUS ModeCaptureFrame(BoardExtension* board, LumoModeParams* params, LumoModeParams* result,
                          PULONG_PTR information);
