// The start-I/O command machine: every queued request is carried out here, one at a time, at
// dispatch level. It applies parameter blocks group by group, stores the settings, turns pause
// and stop into requests for the interrupt side, answers the query requests, completes what it
// can and starts the next queued request. It also folds the board's stored settings into
// parameter blocks. The stream modes plug their requests in here as they come.
#pragma once

#include "BoardExtension.h"
#include "Kernel/Wdm.h"
#include "LumoIoctl.h"

// The answer of an overlay geometry refused for a settings-aware client.
#define STATUS_LUMO_OVERLAY_REFUSED STATUS_MEDIA_CHANGED

inline constexpr ULONG STARTIO_POOL_TAG = 0x6F495453;  // "STIo"
inline constexpr ULONG STARTIO_PLAY_PAUSE_WAIT = 10;  // PlayRequestWait of a playback pause

// Play requests for the interrupt side (PlayRequest).
inline constexpr ULONG STARTIO_PLAY_NONE = 0;
inline constexpr ULONG STARTIO_PLAY_STOP = 1;
inline constexpr ULONG STARTIO_PLAY_PAUSE = 2;
inline constexpr ULONG STARTIO_PLAY_RESUME = 3;

// The driver's start-I/O routine.
void StartIO(PDEVICE_OBJECT device, PIRP irp);
// Leaves the current mode (with a block, back to the idle routing).
NTSTATUS StreamFiniProcedure(BoardExtension* board, LumoModeParams* params);
// Restarts the current stream by mode.
NTSTATUS RestartHardware(BoardExtension* board, LumoModeParams* params);

// Folds the settings into the block (loop-through, AGC, videotext and 720-pixel output bits);
// only for a block that is there on a board whose client announced itself settings-aware.
void MergeParams(BoardExtension* board, LumoModeParams* params, const LumoNonDsSettings* settings);
