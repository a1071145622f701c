// The MSE3000 video encoder on the IM bus: command words at IM address 0xA8, its 42 registers
// at 0xA9. The driver keeps a shadow of the registers, loads it from one of six tables chosen
// by standard and clock (12.27/14.75 MHz square pixels, or 13.5 MHz in 720-pixel mode), patches
// the subcarrier and one tuning register, and writes all 42 in order.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR MSE3000_COMMAND_ADDRESS = 0xA8;
inline constexpr UCHAR MSE3000_REGISTER_ADDRESS = 0xA9;
inline constexpr ULONG MSE3000_REFUSED = 1;
inline constexpr ULONG MSE3000_ERROR_WRITE = 8;

inline constexpr UCHAR MSE3000_REG_OUTPUT = 33;        // 0 with an output selector, 3 without
inline constexpr UCHAR MSE3000_COMMAND_SELECT = 0x80;  // value bit cleared for output selector 0

// By standard: register in the low byte, value in the high byte.
extern const USHORT EncoderCmd[LUMO_STD_COUNT];

extern const UCHAR NTSC122727[MSE3000_REGISTER_COUNT];
extern const UCHAR NTSC135[MSE3000_REGISTER_COUNT];
extern const UCHAR PAL135[MSE3000_REGISTER_COUNT];
extern const UCHAR SECAM135[MSE3000_REGISTER_COUNT];
extern const UCHAR PAL1475[MSE3000_REGISTER_COUNT];
extern const UCHAR SECAM1475[MSE3000_REGISTER_COUNT];

// Table groups.
inline constexpr ULONG MSE3000_GROUP_1227 = 0;  // 525-line standards, square pixels
inline constexpr ULONG MSE3000_GROUP_1475 = 1;  // 625-line standards, square pixels
inline constexpr ULONG MSE3000_GROUP_135 = 2;   // 720-pixel mode
inline constexpr ULONG MSE3000_GROUP_COUNT = 3;

// One table choice with its patch: r0-r5 take the subcarrier bytes twice, and one register a
// tuning value. An unpatched choice leaves the table as it is.
struct Mse3000Setting {
  const UCHAR* Table;
  BOOLEAN Patched;
  UCHAR Subcarrier[3];
  UCHAR TuneRegister;
  UCHAR TuneValue;
};

ULONG MSE3000_Group(DWORD standard, DWORD flags);
// nullptr for a refused standard (7, above 8).
const Mse3000Setting* MSE3000_Setting(DWORD standard, DWORD flags);

// Always 0: an MSE3000 that refuses the start-up request is set up in full by the next one.
ULONG MSE3000_EncoderInit(BoardExtension* board, LumoModeParams* params);
// Nothing unless play (or the start-up) asks for it. 0, 1 standard refused, 8 write failed.
ULONG MSE3000_EncoderSet(BoardExtension* board, LumoModeParams* params, ULONG play);
void MSE3000_EncoderDeinit(BoardExtension* board);
