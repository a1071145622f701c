// The memory-to-memory codec mode: compression of a caller's bitmap into a free video buffer
// and decompression of a filled video buffer into a caller's bitmap, one picture per request.
// The bitmap is the request's output buffer, described by its memory descriptor list. The
// bridge runs only inside a picture request and is stopped at its end; no interrupts are used.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr DWORD MODECODEC_QUALITY_MAX = 100000;
inline constexpr LONGLONG MODECODEC_COMPRESS_WAIT = 200000;  // 20 ms in 100-ns units for a picture's code

// IOCTL_LUMO_COMPRESS_INIT, IOCTL_LUMO_DECOMPRESS_INIT (with `params` as request and `result`
// as answer) and IOCTL_LUMO_CODEC_FRAME (with `irp`'s MDL as the bitmap); `code` says which.
NTSTATUS ModeCodec(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PIRP irp, ULONG code,
                   PULONG_PTR information);
