// The VPX3220 family video decoder (VPX3220A, VPX3216B, VPX3214C) at I2C address 0x8E. Its
// 12-bit FP registers are reached through the I2C window 0x26-0x29. Init and FP access answer
// 0, 7 for an I2C or probe failure, or 1 when the FP interface stays busy; the colour set-up
// answers 1 when the standard was not accepted.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "VpxFp.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR VPX3220_ADDRESS = 0x8E;
inline constexpr UCHAR VPX3220_FP_READ = 0x26;
inline constexpr UCHAR VPX3220_FP_WRITE = 0x27;
inline constexpr UCHAR VPX3220_FP_DATA = 0x28;
inline constexpr UCHAR VPX3220_FP_STATUS = 0x29;
inline constexpr UCHAR VPX_OUTPUT_REG = 0xF2;    // I2C output enable, both chips
inline constexpr UCHAR VPX_OUTPUT_ON = 0x5B;
inline constexpr UCHAR VPX_OUTPUT_OFF = 0x58;

inline constexpr USHORT VPX3220_PART_3216B = 0x4260;
inline constexpr USHORT VPX3220_PART_3214C = 0x4280;
inline constexpr USHORT VPX3220_PART_3220A_OLD = 0x4660;
inline constexpr USHORT VPX3220_PART_3220A = 0x4680;
inline constexpr USHORT VPX3220_VERSION_700 = 0x2BC;
inline constexpr USHORT VPX3220_VERSION_400 = 0x400;
inline constexpr USHORT VPX3220_VERSION_410 = 0x410;

inline constexpr USHORT VPX3220_FP_VERSION = 0x50;
inline constexpr USHORT VPX3220_FP_CONTROL = 0xF0;
inline constexpr USHORT VPX3220_FP_DETECT = 0xF1;
inline constexpr USHORT VPX3220_FP_STANDARD = 0xF2;

ULONG VPX_DecoderInit(BoardExtension* board, LumoModeParams* params);
ULONG VPX_DecoderEnable(BoardExtension* board, ULONG on);
ULONG VPX_DecoderDeinit(BoardExtension* board);
// Applies the video-in group. Standards 9 and 10 write the detected standard back into
// params->VideoInStandard.
ULONG VPX_DecoderSetColor(BoardExtension* board, LumoModeParams* params, ULONG force);
ULONG VPX_DecoderSetScaler(BoardExtension* board, const LumoScalerParams* scaler);
// The standard code of what the chip detects (FP 0xF1 bits 3-5).
ULONG VPX_DecoderCheckStandard(BoardExtension* board, PDWORD standard);
ULONG FpRead(BoardExtension* board, USHORT address, PUSHORT value);
ULONG FpWrite(BoardExtension* board, USHORT address, USHORT value);

// SECAM saturation pairs (first to the SECAM register A, second to B), shared by both VPX
// chips.
inline constexpr ULONG VPX_SECAM_PAIRS = 21;
extern const USHORT VpxSecamSaturation[VPX_SECAM_PAIRS][2];
