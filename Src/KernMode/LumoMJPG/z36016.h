// The path between the bridge's video port and the JPEG codec: the ZR36016 strip controller's
// mode and active window on first-variant boards, the ZR36060's video control, scaling and
// active area on second-variant boards, for capture, playback, memory-to-memory compression
// and fast decompression. Mode set-up from StartIo only.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr ULONG Z016_GUEST = 2;
inline constexpr ULONG Z016_REG_GO = 0;
inline constexpr ULONG Z016_REG_MODE = 1;
inline constexpr ULONG Z016_REG_INDEX = 2;
inline constexpr ULONG Z016_REG_DATA = 3;

// Indirect registers.
inline constexpr ULONG Z016_SCALING = 0;
inline constexpr ULONG Z016_FIXED = 1;
inline constexpr UCHAR Z016_FIXED_VALUE = 4;
inline constexpr ULONG Z016_X_START = 2;  // low, high
inline constexpr ULONG Z016_WIDTH = 4;
inline constexpr ULONG Z016_Y_START = 6;
inline constexpr ULONG Z016_HEIGHT = 8;

// Mode register.
inline constexpr UCHAR Z016_MODE_INIT = 0xD1;
inline constexpr UCHAR Z016_MODE_VIDEO = 0x40;     // capture and play
inline constexpr UCHAR Z016_MODE_COMPRESS = 0x80;  // capture and compression
inline constexpr UCHAR Z016_MODE_RASTER = 0x10;    // all but compression
inline constexpr UCHAR Z016_FORMAT_GREY = 3;
inline constexpr UCHAR Z016_FORMAT_420 = 2;
inline constexpr UCHAR Z016_FORMAT_422 = 1;

// Scaling mode values.
inline constexpr UCHAR Z016_SCALE_NONE = 0x01;
inline constexpr UCHAR Z016_SCALE_HALF = 0x31;
inline constexpr UCHAR Z016_SCALE_QUARTER = 0xA0;
inline constexpr UCHAR Z016_SCALE_VERTICAL = 0x04;
inline constexpr UCHAR Z016_SCALE_MEMORY = 0x05;

enum class Z016Use { Capture, Play, Compress };

ULONG Z016_Init(BoardExtension* board);
void Z016_Go(BoardExtension* board);
// First variant: indirect register `index` = value; second: ZR36060 register `index`.
void Z016_WriteReg(BoardExtension* board, ULONG index, UCHAR value);
void Z016_SetMode(BoardExtension* board, const LumoModeParams* params, Z016Use use);
void Z016_SetWindow(BoardExtension* board, const LumoModeParams* params, LONG x, LONG y, ULONG width, ULONG height,
                    BOOLEAN halving);

// 1 set (second variant: the table-load result), 0 window too large (capture only).
ULONG Z016_SetupCapture(BoardExtension* board, const LumoModeParams* params);
ULONG Z016_SetupPlay(BoardExtension* board, const LumoModeParams* params);
ULONG Z016_SetupCompress(BoardExtension* board, const LumoModeParams* params);
ULONG Z016_SetupFastDecomp(BoardExtension* board, const LumoModeParams* params);

// Pixels per line and lines per field of the standard, as the codec window sees them.
ULONG Z016_LinePixels(const BoardExtension* board, ULONG standard, BOOLEAN mode720);
ULONG Z016_FieldLines(ULONG standard);
