// The VPX3225 video decoder at I2C address 0x86. Its FP registers are reached through the
// I2C window 0x35-0x38; the control and latch word is FP 0x140, read each time. Init and FP
// access answer 0 or 7 (I2C failure, probe failure or FP interface busy); the colour set-up
// answers 1 when the standard was not accepted.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR VPX3225_ADDRESS = 0x86;
inline constexpr UCHAR VPX3225_FP_STATUS = 0x35;
inline constexpr UCHAR VPX3225_FP_READ = 0x36;
inline constexpr UCHAR VPX3225_FP_WRITE = 0x37;
inline constexpr UCHAR VPX3225_FP_DATA = 0x38;

inline constexpr USHORT VPX3225_PART = 0x7230;
inline constexpr USHORT VPX3225_PART_ALT = 0x7231;
inline constexpr USHORT VPX3225_FP_VERSION = 0xF0;
inline constexpr USHORT VPX3225_FP_CONTROL = 0x140;
inline constexpr USHORT VPX3225_LATCH_WINDOWS = 0x860;
inline constexpr USHORT VPX3225_LATCH_COLOUR = 0x20;

ULONG VPX3225_DecoderInit(BoardExtension* board, LumoModeParams* params);
ULONG VPX3225_DecoderEnable(BoardExtension* board, ULONG on);
ULONG VPX3225_DecoderDeinit(BoardExtension* board);
ULONG VPX3225_DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force);
ULONG VPX3225_DecoderSetScaler(BoardExtension* board, const LumoScalerParams* scaler);
ULONG VPX3225_FpRead(BoardExtension* board, USHORT address, PUSHORT value);
ULONG VPX3225_FpWrite(BoardExtension* board, USHORT address, USHORT value);
