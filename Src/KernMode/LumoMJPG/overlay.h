// The overlay: the bridge's video front end writing the scaled, uncompressed picture into the
// overlay DMA area. The display DMA (bit 31 of register 0x018) is switched on and off at field
// boundaries.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

// Switches the display DMA and keeps the overlay-display flag; 1. Nothing happens when the
// display is already in the state asked for. With `wait`, the switch waits for a falling and a
// rising field edge: after switching on, before switching off.
ULONG OverlayEnable(BoardExtension* board, BOOLEAN on, BOOLEAN wait);
// Clear or set the display bit of 0x018 (the flag is OverlayEnable's).
void OverlayStopDisplay(BoardExtension* board);
void OverlayStartDisplay(BoardExtension* board);
