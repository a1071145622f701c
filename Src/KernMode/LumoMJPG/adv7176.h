// The ADV7176 video encoder on boards with a VPX decoder (I2C address 0x54 or 0x56), and the
// chip's registers and standard table, which the SAA7110 boards' driver (ADV7176RS) shares.
// Input: the video-out group of LumoModeParams.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR ADV7176_ADDRESS = 0x54;
inline constexpr UCHAR ADV7176_ADDRESS_ALT = 0x56;

inline constexpr ULONG ADV7176_REFUSED = 1;      // a standard the table does not have
inline constexpr ULONG ADV7176_ERROR_NO_ACK = 8; // the chip did not answer

// Registers.
inline constexpr UCHAR ADV7176_REG_MODE0 = 0x00;       // standard, output selection bits 3-4
inline constexpr UCHAR ADV7176_REG_MODE1 = 0x01;       // DACs off (bits 3-6), colour bars (bit 7)
inline constexpr UCHAR ADV7176_REG_SUBCARRIER = 0x02;  // 2-5, lowest byte first
inline constexpr UCHAR ADV7176_REG_PHASE = 0x06;
inline constexpr UCHAR ADV7176_REG_TIMING = 0x07;      // bit 7: timing reset
inline constexpr UCHAR ADV7176_REG_TIMING_ADJUST = 0x0C;
inline constexpr UCHAR ADV7176_REG_CLOCK = 0x0D;       // clock row (bit 0), lock (bits 1-2), power
inline constexpr UCHAR ADV7176_REG_VTX = 0x0E;         // 14-18: videotext lines

inline constexpr UCHAR ADV7176_MODE0_SELECT = 0x10;    // non-zero output selector
inline constexpr UCHAR ADV7176_MODE0_DEFAULT = 0x08;   // output selector 0
inline constexpr UCHAR ADV7176_MODE1_OFF = 0x78;
inline constexpr UCHAR ADV7176_MODE1_COLOUR_BAR = 0x80;
inline constexpr UCHAR ADV7176_TIMING_RESET = 0x80;
inline constexpr UCHAR ADV7176_TIMING_COLOUR_BAR = 0x08;
inline constexpr UCHAR ADV7176_TIMING_VPX = 0x42;       // slave timing of the VPX boards
inline constexpr UCHAR ADV7176_TIMING_SAA = 0x46;       // start value on the SAA7110 boards
inline constexpr UCHAR ADV7176_CLOCK_SQUARE = 0x01;
inline constexpr UCHAR ADV7176_CLOCK_LOCK = 0x06;
inline constexpr UCHAR ADV7176_CLOCK_ON_720 = 0x48;
inline constexpr UCHAR ADV7176_CLOCK_ON_SQUARE = 0x49;
inline constexpr UCHAR ADV7176_CLOCK_OFF = 0xC0;

// Clock rows of the standard table.
inline constexpr ULONG ADV7176_ROW_135 = 0;     // 13.5 MHz, 720-pixel lines
inline constexpr ULONG ADV7176_ROW_SQUARE = 1;  // square pixels
inline constexpr ULONG ADV7176_ROW_COUNT = 2;

struct Adv7176Standard {
  UCHAR Mode0;
  UCHAR Subcarrier[4];  // registers 2-5
  UCHAR Phase;          // register 6
};

// The set-up of a standard in a clock row; nullptr for a refused standard (7, above 8).
const Adv7176Standard* ADV_StandardRow(DWORD standard, ULONG row);

// Probes at the address by switching the output off: 0 found, 8 no acknowledgement.
ULONG ADV_EncoderInit(BoardExtension* board, LumoModeParams* params, UCHAR address);
// play 1: encode the bridge's video; 0: output off. 0, 8 I2C failure, 1 standard refused.
ULONG ADV_EncoderSet(BoardExtension* board, LumoModeParams* params, ULONG play);
// Power of the encoder in the clock row in force: 0 or 8.
ULONG ADV_EncoderPower(BoardExtension* board, ULONG on);
void ADV_EncoderDeinit(BoardExtension* board);

// Shared with ADV7176RS: one register write or read at the encoder's address (0 or 8), and a
// read-modify-write that clears, then sets bits (8 when the read failed: nothing is written).
ULONG ADV_Write(BoardExtension* board, UCHAR reg, UCHAR value);
ULONG ADV_Read(BoardExtension* board, UCHAR reg, PUCHAR value);
ULONG ADV_Modify(BoardExtension* board, UCHAR reg, UCHAR clear, UCHAR set);
// Bits 3-4 of register 0 for the output selector.
ULONG ADV_SelectOutput(BoardExtension* board, DWORD select);
// Register 7 with bit 7 set, then cleared.
ULONG ADV_TimingReset(BoardExtension* board);
