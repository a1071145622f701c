// The SAA7110 video decoder (I2C address 0x9C). The driver keeps a shadow of all 53 registers
// and writes them singly or, after a standard change, in one stream from sub-address 0.
// Every routine answers 0; only the probe of the initial set-up fails (7).
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR SAA7110_ADDRESS = 0x9C;
inline constexpr ULONG SAA7110_ERROR_PROBE = 7;

// The initial shadow registers 0x00-0x34.
extern const UCHAR DecodTab[SAA7110_REGISTER_COUNT];

ULONG SAA7110_DecoderInit(BoardExtension* board, LumoModeParams* params);
// Applies the video-in group; the second argument is not used by this chip.
ULONG SAA7110_DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force);
ULONG SAA7110_DecoderEnable(BoardExtension* board, ULONG on);
ULONG SAA7110_DecoderSetTVStandard(BoardExtension* board, ULONG standard);
ULONG SAA7110_FreeRunningMode(BoardExtension* board, ULONG on);
