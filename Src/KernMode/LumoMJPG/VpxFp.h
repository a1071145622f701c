// The FP register window both VPX decoders have: a 12-bit FP register is reached through four
// I2C registers of the chip (status, read address, write address, data), and every step waits
// first for the busy bit of the status register to clear.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR VPX_FP_BUSY = 0x04;    // FP status bit 2, both chips
inline constexpr ULONG VPX_POLL_READS = 100;  // bound of every busy and latch poll
inline constexpr ULONG VPX_ERROR_TIMEOUT = 1;
inline constexpr ULONG VPX_ERROR_REFUSED = 1;  // a standard the chip cannot select
inline constexpr ULONG VPX_ERROR_I2C = 7;

// One chip's window: its I2C address, the four window registers, and what a busy bit that
// never clears answers.
struct VpxFpWindow {
  UCHAR Address;
  UCHAR Status;
  UCHAR Read;
  UCHAR Write;
  UCHAR Data;
  ULONG BusyResult;
};

ULONG VpxFpWait(BoardExtension* board, const VpxFpWindow& window);
ULONG VpxFpRead(BoardExtension* board, const VpxFpWindow& window, USHORT address, PUSHORT value);
ULONG VpxFpWrite(BoardExtension* board, const VpxFpWindow& window, USHORT address, USHORT value);
// Reads `address` until (value & mask) == expect, at most VPX_POLL_READS times.
ULONG VpxFpPoll(BoardExtension* board, const VpxFpWindow& window, USHORT address, USHORT mask, USHORT expect);
