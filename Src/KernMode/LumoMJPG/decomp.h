// The memory-to-memory codec's strip-wise decompression into a caller's bitmap, and the quality
// search of its compression. Runs on the start-I/O path only, with the interrupt pin off.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

inline constexpr LONGLONG DECOMP_SNAPSHOT_WAIT = 5000000;  // 500 ms in 100-ns units a strip may take

// The quality search.
inline constexpr LONG DECOMP_NO_QUALITY = -1;      // no quality found too small / too large yet
inline constexpr LONG DECOMP_EMPTY_STEP = -512;    // the first step after an empty result
inline constexpr LONG DECOMP_SMALLEST_STEP = 50;   // a smaller rise stops the search, a smaller drop is made this

// Video buffer `buffer` to the bridge through STAT_COM[0]; the other slots get none.
void HandToBridge(BoardExtension* board, ULONG buffer);
// The strip decompression set-up from the codec group copy: 1 done, 0 when any part refused.
ULONG prepareFastDecomp(BoardExtension* board);
// 0 when the frame grab of the strip has finished, 1 after DECOMP_SNAPSHOT_WAIT.
ULONG WaitForSnapshot(BoardExtension* board);
// Decodes the code of video buffer `source` into `bitmap` strip by strip through the free
// buffers from `scratch` on (`scratchCount` of them): the first field or the second of a
// field pair. 0 done, 1 failed (the bridge is then left for the caller to stop).
ULONG doFastDecompress(BoardExtension* board, PUCHAR bitmap, ULONG scratch, ULONG scratchCount, ULONG source,
                       ULONG strips, ULONG linesPerStrip, ULONG firstField);
// After a compression of `size` bytes: 1 when a new quality has been set in the codec group
// copy (compress again), 0 to keep the result.
ULONG AdjustScaling(BoardExtension* board, ULONG size, ULONG firstPass);
