#include "I2C.h"

#include "Kernel/Wdm.h"
#include "VexilLOW.h"

namespace {

// Line values written to the line register.
constexpr ULONG kBothLow = 0;
constexpr ULONG kSclHigh = I2C_SCL;           // SDA low
constexpr ULONG kSdaHigh = I2C_SDA;           // SCL low
constexpr ULONG kReleased = I2C_SCL | I2C_SDA;

// Busy stalls in microseconds: around start and stop, and the two halves of a data bit.
constexpr ULONG kEdgeUs = 7;
constexpr ULONG kHalfUs = 3;

void Lines(BoardExtension* board, ULONG value) { Vexil_WriteReg(board, VEXIL_I2C_LINES, value); }
ULONG ReadLines(BoardExtension* board) { return Vexil_ReadReg(board, VEXIL_I2C_LINES) & kReleased; }
void Us(ULONG microseconds) { KeStallExecutionProcessor(microseconds); }

// Also the repeated start.
void I2cStart(BoardExtension* board) {
  I2cLockDevice(board);
  Us(kEdgeUs);
  Lines(board, kReleased);
  Us(kEdgeUs);
  Lines(board, kSclHigh);  // SDA falls while SCL is high
  Us(kEdgeUs);
  Lines(board, kBothLow);
  Us(kEdgeUs);
}

void I2cStop(BoardExtension* board) {
  Us(kEdgeUs);
  Lines(board, kBothLow);
  Us(kEdgeUs);
  Lines(board, kSclHigh);
  Us(kEdgeUs);
  Lines(board, kReleased);  // SDA rises while SCL is high
  Us(kEdgeUs);
  I2cLockDevice(board);
}

// Most significant bit first; true when the slave acknowledged.
bool I2cSendByte(BoardExtension* board, UCHAR byte) {
  for (int bit = 7; bit >= 0; --bit) {
    const ULONG d = (byte >> bit) & 1 ? kSdaHigh : kBothLow;
    Lines(board, d);
    Us(kHalfUs);
    Lines(board, d | I2C_SCL);
    Us(kEdgeUs);
    Lines(board, d);
    Us(kHalfUs);
  }
  Lines(board, kSdaHigh);
  Us(kHalfUs);
  Lines(board, kReleased);
  Us(kHalfUs);
  const bool acked = (ReadLines(board) & I2C_SDA) == 0;
  Us(kHalfUs);
  Lines(board, kSdaHigh);
  Us(kEdgeUs);
  return acked;
}

// Most significant bit first, then the master's acknowledge (`more`) or no-acknowledge. False
// when the slave held the clock low past the bound at any point.
bool I2cReceiveByte(BoardExtension* board, PUCHAR byte, bool more) {
  bool clockOk = true;
  UCHAR value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    Lines(board, kSdaHigh);
    Us(kHalfUs);
    Lines(board, kReleased);
    Us(kHalfUs);
    if (!WaitClockReady(board)) clockOk = false;
    value = static_cast<UCHAR>(value << 1 | ((ReadLines(board) & I2C_SDA) ? 1 : 0));
    Us(kHalfUs);
    Lines(board, kSdaHigh);
    Us(kHalfUs);
  }
  if (more) {
    Lines(board, kBothLow);
    Us(kHalfUs);
    Lines(board, kSclHigh);
  } else {
    Lines(board, kSdaHigh);
    Us(kHalfUs);
    Lines(board, kReleased);
  }
  Us(kEdgeUs);
  if (!WaitClockReady(board)) clockOk = false;
  Lines(board, more ? kBothLow : kSdaHigh);
  Us(kEdgeUs);
  *byte = value;
  return clockOk;
}

// Least significant bit first, no acknowledge slot.
void ImSendByte(BoardExtension* board, UCHAR byte) {
  for (int bit = 0; bit < 8; ++bit) {
    const ULONG d = (byte >> bit) & 1 ? kSdaHigh : kBothLow;
    Lines(board, d);
    Us(kHalfUs);
    Lines(board, d | I2C_SCL);
    Us(kHalfUs);
  }
}

// The MSE3000 takes its address with the ident line low and the data with it high; the next
// fall of the ident line commits the write. It answers nothing.
ULONG ImBusWrite(BoardExtension* board, UCHAR address, UCHAR reg, UCHAR value) {
  Vexil_SetIMIdent(board, FALSE);
  I2cStart(board);
  ImSendByte(board, address);
  Vexil_SetIMIdent(board, TRUE);
  ImSendByte(board, reg);
  ImSendByte(board, value);
  Lines(board, kReleased);
  Us(kHalfUs);
  Vexil_SetIMIdent(board, FALSE);
  Us(kHalfUs);
  Vexil_SetIMIdent(board, TRUE);
  return 0;
}

bool IsImAddress(UCHAR address) { return address == I2C_IM_ADDRESS || address == I2C_IM_ADDRESS_ALT; }

ULONG Result(bool ok) { return ok ? 0 : 1; }

}  // namespace

void I2cLockDevice(BoardExtension* board) {}

ULONG WaitClockReady(BoardExtension* board) {
  for (ULONG i = 0; i < I2C_CLOCK_READY_READS; ++i)
    if (ReadLines(board) & I2C_SCL) return 1;
  return 0;
}

ULONG WriteI2C(BoardExtension* board, UCHAR address, UCHAR reg, UCHAR value) {
  if (IsImAddress(address)) return ImBusWrite(board, address, reg, value);
  I2cStart(board);
  const bool ok = I2cSendByte(board, address);
  if (ok) {
    // Only the address acknowledgement counts (some chips do not acknowledge data).
    I2cSendByte(board, reg);
    I2cSendByte(board, value);
  }
  I2cStop(board);
  return Result(ok);
}

ULONG WriteI2C16(BoardExtension* board, UCHAR address, UCHAR reg, USHORT value) {
  I2cStart(board);
  const bool ok = I2cSendByte(board, address);
  if (ok) {
    I2cSendByte(board, reg);
    I2cSendByte(board, static_cast<UCHAR>(value >> 8));
    I2cSendByte(board, static_cast<UCHAR>(value));
  }
  I2cStop(board);
  return Result(ok);
}

ULONG ReadI2C(BoardExtension* board, UCHAR address, UCHAR reg, PUCHAR value) {
  I2cStart(board);
  bool ok = I2cSendByte(board, address) && I2cSendByte(board, reg);
  if (ok) {
    I2cStart(board);
    I2cSendByte(board, static_cast<UCHAR>(address + 1));
    UCHAR byte = 0;
    ok = I2cReceiveByte(board, &byte, false);
    if (ok) *value = byte;
  }
  I2cStop(board);
  return Result(ok);
}

ULONG ReadI2C16(BoardExtension* board, UCHAR address, UCHAR reg, PUSHORT value) {
  I2cStart(board);
  bool ok = I2cSendByte(board, address) && I2cSendByte(board, reg);
  if (ok) {
    I2cStart(board);
    ok = I2cSendByte(board, static_cast<UCHAR>(address + 1));
  }
  UCHAR high = 0, low = 0;
  if (ok) {
    // Both bytes are clocked even after a failed first one, so the slave ends on the
    // no-acknowledge and lets go of SDA for the stop.
    const bool highOk = I2cReceiveByte(board, &high, true);
    const bool lowOk = I2cReceiveByte(board, &low, false);
    ok = highOk && lowOk;
  }
  I2cStop(board);
  if (ok) *value = static_cast<USHORT>(high << 8 | low);
  return Result(ok);
}

ULONG WriteI2C_Primitive(BoardExtension* board, UCHAR address, UCHAR byte) {
  I2cStart(board);
  const bool ok = I2cSendByte(board, address) && I2cSendByte(board, byte);
  I2cStop(board);
  return Result(ok);
}

ULONG WriteI2C_StreamStart(BoardExtension* board, UCHAR address, UCHAR firstReg, const UCHAR* bytes, LONG count) {
  I2cStart(board);
  bool ok = I2cSendByte(board, address);
  if (ok) {
    I2cSendByte(board, firstReg);
    for (LONG i = 0; i < count && ok; ++i) ok = I2cSendByte(board, bytes[i]);
  }
  I2cStop(board);
  return Result(ok);
}
