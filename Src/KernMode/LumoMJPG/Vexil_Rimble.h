// The second bridge variant: a ZR36060 codec and no codec clock line. Its work paths, play
// timing and field waits; reached through the plain-named operations of Vexil.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// GPIO byte of the work paths: bits 1-5 select the video routing.
inline constexpr UCHAR VEXIL_RIMBLE_ROUTE_MASK = 0x3E;
inline constexpr UCHAR VEXIL_RIMBLE_ROUTE_CAPTURE = 0x08;
inline constexpr UCHAR VEXIL_RIMBLE_ROUTE_PLAY = 0x0A;
inline constexpr UCHAR VEXIL_RIMBLE_ROUTE_CODEC = 0x0C;

// Front-end sync polarity (set) and pixel format of a work path.
void Vexil_SetSyncPolarity_Rimble(BoardExtension* board, ULONG workPath);
// 1 done, 0 refused (an unknown work path).
ULONG Vexil_SetupWorkPath_Rimble(BoardExtension* board, const LumoModeParams* params, const DWORD* standard,
                                 ULONG workPath);
// Work path 2 and the play timing of the line system: 1 done, 0 refused.
ULONG Vexil_SetupPlay_Rimble(BoardExtension* board, const LumoModeParams* params, const DWORD* standard);
ULONG Vexil_WaitBeginField_Rimble(BoardExtension* board, ULONG edge);
