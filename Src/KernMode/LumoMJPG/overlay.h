// The overlay: the bridge's video front end writing the scaled, uncompressed picture into the
// overlay DMA area. The overlay group of a parameter block is checked against the active
// picture of the current video standard, then window, crop, decimation, pixel format and
// target are programmed while the display is off. The display DMA (bit 31 of register 0x018)
// is switched on and off at field boundaries.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "OverlayData.h"
#include "Win/WinTypes.h"

// Results of OverlaySetup (and of the configuration built on it).
inline constexpr ULONG OVERLAY_DONE = 0;     // programmed, unchanged, or nothing to program
inline constexpr ULONG OVERLAY_REFUSED = 1;  // nothing written

// The overlay group of a mode set-up or parameter request: enable word 0 answers OVERLAY_DONE
// and does nothing. Otherwise the block's target must lie inside an overlay mapping of the
// calling process with room for window height lines of stride bytes (else OVERLAY_REFUSED,
// the display as it was); the display goes off without waiting and OverlaySetup decides. The
// caller switches the display on when this answers OVERLAY_DONE.
ULONG OverlayConfigure(BoardExtension* board, const LumoModeParams* block);

// Programs the overlay group of `block` with the first line at `physicalTarget`. The geometry
// follows the board's mode: capture modes take the video-in standard and 720-pixel flag,
// playback and render the video-out ones; mode LUMO_MODE_NONE answers OVERLAY_DONE without
// programming, every other mode is refused. A request equal to the last programmed one writes
// nothing. Every check comes before the first write, so a refusal leaves the registers alone.
// The group as programmed (a frame-high window halved to a field) is kept in the board's
// current parameter copy.
ULONG OverlaySetup(BoardExtension* board, const LumoModeParams* block, ULONG physicalTarget);

// Decimation and its filter (bits 8-23 of 0x008); `x` and `y` in 64ths of the active picture,
// 1-64. 1 done, 0 refused (nothing written).
ULONG OverlaySetDecimation(BoardExtension* board, ULONG x, ULONG y);
// Pixel format (low byte of 0x008) from the group's bits per pixel, pixel format and flags;
// target address, line skip from the group's stride, window size and FIFO threshold; the
// display stays off. 1 done, 0 refused (a depth without a format, a stride shorter than a line
// or too long for the register, a window the register cannot hold; nothing written).
ULONG OverlaySetDisplayFormat(BoardExtension* board, const LumoModeParams* group, ULONG physicalTarget,
                              ULONG windowWidth, ULONG windowHeight);

// The front end was programmed for something else (bring-up, a decoded picture to memory):
// the next set-up programs the overlay in full.
void OverlayForget(BoardExtension* board);

// Switches the display DMA and keeps the overlay-display flag; 1. Nothing happens when the
// display is already in the state asked for. With `wait`, the switch waits for a falling and a
// rising field edge: after switching on, before switching off.
ULONG OverlayEnable(BoardExtension* board, BOOLEAN on, BOOLEAN wait);
// Clear or set the display bit of 0x018 (the flag is OverlayEnable's).
void OverlayStopDisplay(BoardExtension* board);
void OverlayStartDisplay(BoardExtension* board);
