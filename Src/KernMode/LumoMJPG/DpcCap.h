// Continuous capture's DPC work: it publishes each buffer the bridge finished by writing its
// header (length and stamp first, the state last), hands free buffers to the STAT_COM slots in
// ring order, turns gaps in the bridge's frame count into dropped frames, and moves the audio
// samples from the codec's ring into the audio chunks.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

inline constexpr ULONG DPCCAP_AUDIO_MIN_MOVE = 511;   // fewer bytes wait in the codec ring
inline constexpr ULONG DPCCAP_AUDIO_MOVE_ALIGN = 8;   // larger moves are whole multiples of it
inline constexpr ULONG DPCCAP_NO_CHUNK = 0xFFFFFFFF;  // CurrentAudioChunk: none

inline constexpr LONG DPCCAP_SINGLE_FRAME_TIMEOUT = 101;  // counted frames a single frame may take

// 1, or 0 when it stopped the capture on its start-up time-out.
ULONG DpcCaptureContinous(BoardExtension* board);
// The single-frame DPC work: STATUS_PENDING while the frame is not in buffer 0; STATUS_SUCCESS
// once it is published there; STATUS_UNSUCCESSFUL after the time-out. The bridge is stopped in
// both final cases (run state stopped).
NTSTATUS DpcCaptureSingleFrame(BoardExtension* board);
// The physical address of the next free buffer's fragment list with its index in `slotBuffer`;
// 1 (driver-owned, nothing handed) with CODE_TABLE_NO_BUFFER when no buffer is free.
ULONG GetBuffer(BoardExtension* board, PULONG slotBuffer);
// Kernel address of the next free audio chunk, made current; null when none is free.
PUCHAR GetAudioBuffer(BoardExtension* board);

// Interrupt-synchronised; each takes the board and returns TRUE.
BOOLEAN Sync_SetFrames(PVOID board);     // DroppedFrames + FrameGap
BOOLEAN Sync_SetTimestamp(PVOID board);  // CurrentStamp + FrameGap
BOOLEAN Sync_CaptureAudio(PVOID board);  // moves what the codec ring holds into the chunks
