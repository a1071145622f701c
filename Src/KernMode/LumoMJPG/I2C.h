// The board's serial control bus, bit-banged on the bridge's line register (0x044: bit 0 SCL,
// bit 1 SDA, 1 = released), and the MSE3000's IM bus on the same lines with the GPIO ident
// line. Addresses are 8-bit bus addresses with the read/write bit in bit 0 (the write form is
// given; the read form is address + 1). Every routine returns 0 for success and 1 for failure
// unless said otherwise, and always leaves the bus with a stop condition.
//
// No bus lock: callers serialise (start-up, StartIo, the diagnostic I/O controls; never the
// interrupt routine).
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

inline constexpr UCHAR I2C_SCL = 0x01;
inline constexpr UCHAR I2C_SDA = 0x02;
// Writes to these addresses are IM-bus writes to the MSE3000.
inline constexpr UCHAR I2C_IM_ADDRESS = 0xA8;
inline constexpr UCHAR I2C_IM_ADDRESS_ALT = 0xA9;
// Reads of the lines a slave may hold SCL low for (clock stretching).
inline constexpr ULONG I2C_CLOCK_READY_READS = 10000;

// start, address, register, value, stop: success when the address was acknowledged (nothing
// follows an unacknowledged address). Addresses 0xA8/0xA9: the IM-bus write, always 0.
ULONG WriteI2C(BoardExtension* board, UCHAR address, UCHAR reg, UCHAR value);
// start, address, register, repeated start, address + 1, one byte with no-acknowledge, stop:
// success when address and register were acknowledged and the clock was released in time.
ULONG ReadI2C(BoardExtension* board, UCHAR address, UCHAR reg, PUCHAR value);
// As WriteI2C with the value's high byte, then its low byte.
ULONG WriteI2C16(BoardExtension* board, UCHAR address, UCHAR reg, USHORT value);
// As ReadI2C with two bytes, the first read being the high byte; the read address must be
// acknowledged too.
ULONG ReadI2C16(BoardExtension* board, UCHAR address, UCHAR reg, PUSHORT value);
// start, address, one byte, stop (no register): success when both were acknowledged.
ULONG WriteI2C_Primitive(BoardExtension* board, UCHAR address, UCHAR byte);
// start, address, first register, the bytes in order, stop; the chip steps its register. Success
// when the address and every data byte were acknowledged; the stream stops at the first byte
// that is not. A count below 1 succeeds after the address and first register.
ULONG WriteI2C_StreamStart(BoardExtension* board, UCHAR address, UCHAR firstReg, const UCHAR* bytes, LONG count);

// Bus lock hook, called at each start and stop. Empty: callers serialise.
void I2cLockDevice(BoardExtension* board);
// 1 when SCL reads high within I2C_CLOCK_READY_READS reads, else 0.
ULONG WaitClockReady(BoardExtension* board);
