// The ADV7176 video encoder on SAA7110 boards (I2C address 0x54 or 0x56). Always in the
// square-pixel row; besides encoding it has a lock mode, used while live video is passed
// through, and a colour-bar test picture. Registers and table: adv7176.h.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr ULONG ADV7176_MODE_LIVE = 0;
inline constexpr ULONG ADV7176_MODE_PLAY = 2;

// 0, or 8 when the chip does not answer or refuses the initial set-up.
ULONG ADV7176_EncoderInit(BoardExtension* board, LumoModeParams* params, UCHAR address);
// 0, or 1 for a refused standard (nothing written, the stored copy kept).
ULONG ADV7176_EncoderSet(BoardExtension* board, LumoModeParams* params, ULONG encode, ULONG lock);
// Timing, adjustment and phase for the mode (0 or 2): 0.
ULONG ADV7176_EncoderMode(BoardExtension* board, LumoModeParams* params, ULONG mode);
ULONG ADV7176_EnableTestBar(BoardExtension* board, ULONG on);
void ADV7176_EncoderDeinit(BoardExtension* board);
