// Video routing: where the board's analogue video goes. Live input (decoder only), playback
// (bridge through the encoder to the output) or loop (input straight to the output). VPX
// boards route through the TEA6415 crosspoint switch and switch their encoder on for playback;
// SAA7110 boards have no switch and route by reprogramming the decoder and the ADV7176.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR TEA6415_ADDRESS = 0x06;
inline constexpr UCHAR TEA6415_ADDRESS_ALT = 0x86;  // boards where 0x06 does not answer

inline constexpr ULONG VIDINOUT_REFUSED = 1;           // a mode (or input) the routing does not know
inline constexpr ULONG VIDINOUT_ERROR_NO_SWITCH = 14;  // a VPX board without its switch

// Routing modes.
inline constexpr ULONG VIDINOUT_MODE_UNSET = 0xFFFFFFFF;  // after a fresh bring-up
inline constexpr ULONG VIDINOUT_MODE_LIVE = 1;
inline constexpr ULONG VIDINOUT_MODE_PLAY = 2;
inline constexpr ULONG VIDINOUT_MODE_LOOP = 3;
inline constexpr ULONG VIDINOUT_MODE_STARTUP = 4;  // SAA7110 boards: the start-up picture
inline constexpr ULONG VIDINOUT_MODE_5 = 5;        // SAA7110 boards: kept, nothing changes
inline constexpr ULONG VIDINOUT_MODE_6 = 6;

// Finds the switch (VPX boards) and sets the routing mode up: 0, or 14.
ULONG VideoInOutInit(BoardExtension* board, LumoModeParams* params, ULONG mode);
// 0, or 1 for a mode the board's routing does not know (nothing touched). On SAA7110 boards
// the live and loop modes may overwrite the request's video-out standard with its video-in one.
ULONG VideoInOutSelectMode(BoardExtension* board, LumoModeParams* params, ULONG mode);
// Trace hook, called with each mode before the crosspoints change.
void VideoInOutShowMode(BoardExtension* board, ULONG mode);
