// The first bridge variant: ZR36050 codec with the ZR36016 strip controller, the codec clock
// and reset on GPIO lines, an MSE3000 or ADV7176 encoder. Its work paths, play timing and
// field waits; reached through the plain-named operations of Vexil.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// GPIO byte of the work paths: bits 4-5 select the video routing, bit 7 the output side,
// bit 3 the codec's sleep line (high = asleep): every work path leaves the codec awake.
inline constexpr UCHAR VEXIL_TARN_ROUTE_MASK = 0x30;
inline constexpr UCHAR VEXIL_TARN_ROUTE_CAPTURE = 0x20;
inline constexpr UCHAR VEXIL_TARN_ROUTE_PLAY_720 = 0xA0;
inline constexpr UCHAR VEXIL_TARN_ROUTE_PLAY_625 = 0x90;
inline constexpr UCHAR VEXIL_TARN_ROUTE_PLAY_525 = 0x80;
inline constexpr UCHAR VEXIL_TARN_ROUTE_CODEC = 0x90;
inline constexpr UCHAR VEXIL_TARN_OUTPUT = 0x80;
inline constexpr UCHAR VEXIL_TARN_SLEEP = 0x08;

// Front-end sync polarity (cleared) and pixel format of a work path.
void Vexil_SetSyncPolarity_Tarn(BoardExtension* board, ULONG workPath);
// 1 done, 0 refused (an unknown work path, or playback without a standard).
ULONG Vexil_SetupWorkPath_Tarn(BoardExtension* board, const LumoModeParams* params, const DWORD* standard,
                               ULONG workPath);
// Work path 2 and the play timing of the encoder and line system: 1 done, 0 refused.
ULONG Vexil_SetupPlay_Tarn(BoardExtension* board, const LumoModeParams* params, const DWORD* standard);
ULONG Vexil_WaitBeginField_Tarn(BoardExtension* board, ULONG edge);
// The bitmap to the codec through the still-transfer window; see Vexil_WriteDIB.
ULONG Vexil_WriteDIB_Tarn(BoardExtension* board, const UCHAR* bitmap, ULONG buffer, ULONG secondField);
