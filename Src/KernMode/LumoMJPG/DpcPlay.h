// Playback's DPC work: each run takes the frame counter as the play position, retires the
// buffer the bridge has finished showing (state 0 back to user mode), and hands the buffers
// whose stamps are due to the free slots: early ones are held, late ones dropped and counted,
// a repeated stamp dropped; with one field per buffer every buffer goes to two slots. It also
// feeds the audio chunks into the codec's sample ring.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

inline constexpr ULONG DPCPLAY_NO_BUFFER = 0xFFFFFFFF;
inline constexpr ULONG DPCPLAY_NOTHING = 1;             // PutBuffer: no buffer to show now
inline constexpr ULONG DPCPLAY_AUDIO_STEP = 4096;       // most bytes one feed step writes
inline constexpr ULONG DPCPLAY_AUDIO_ALIGN = 8;         // steps above 7 bytes are multiples of it

// 1.
ULONG DpcPlayContinous(BoardExtension* board);
// The physical address of the fragment list of the buffer to show in a slot `lookAhead` slots
// after the one being shown, with its index in `slotBuffer`; DPCPLAY_NOTHING with
// DPCPLAY_NO_BUFFER when none is to be shown now.
ULONG PutBuffer(BoardExtension* board, PULONG slotBuffer, ULONG lookAhead);
// Kernel address of the next filled audio chunk, made current with its length (never more
// than a chunk holds); null when none is filled.
PUCHAR PutAudioBuffer(BoardExtension* board);

// Interrupt-synchronised; each takes the board and returns TRUE.
BOOLEAN Sync_GetPlayPosition(PVOID board);  // CurrentStamp = the frame counter
BOOLEAN Sync_SetPlayFrames(PVOID board);    // DroppedFrames + FrameGap
BOOLEAN Sync_PlayAudio(PVOID board);        // the next feed of the codec's sample ring
