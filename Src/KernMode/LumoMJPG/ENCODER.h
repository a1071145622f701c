// The video encoder front: probes the encoder at board start, records it and the board type
// in the board flags, and shuts it down. The ADV7176 sits on every SAA7110 board; a VPX board
// has either an ADV7176 or an MSE3000 on the IM bus.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr ULONG ENCODER_KIND_MASK = 0x00000300;  // bits 8-9
inline constexpr ULONG ENCODER_ERROR_NO_ACK = 8;

// 0; 8 on an SAA7110 board whose ADV7176 answers at neither address (a VPX board without an
// ADV7176 takes the MSE3000, which cannot fail).
ULONG EncoderInit(BoardExtension* board, LumoModeParams* params);
void EncoderDeinit(BoardExtension* board);
