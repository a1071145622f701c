/*
 * Reads, writes and polls FP registers through a chip's I2C window, waiting for idle before the
 * address and again before the data, and ending at the first failure with its code.
 */
#include "VpxFp.h"

#include "I2C.h"

ULONG VpxFpWait(BoardExtension* board, const VpxFpWindow& window) {
  for (ULONG i = 0; i < VPX_POLL_READS; ++i) {
    UCHAR status = 0;
    if (ReadI2C(board, window.Address, window.Status, &status) != 0) return VPX_ERROR_I2C;
    if (!(status & VPX_FP_BUSY)) return 0;
  }
  return window.BusyResult;
}

ULONG VpxFpRead(BoardExtension* board, const VpxFpWindow& window, USHORT address, PUSHORT value) {
  ULONG result = VpxFpWait(board, window);
  if (result != 0) return result;
  if (WriteI2C16(board, window.Address, window.Read, address) != 0) return VPX_ERROR_I2C;
  // The address write can make the chip busy again, so the data register is read only after this
  // wait; on failure the caller's value stays untouched.
  result = VpxFpWait(board, window);
  if (result != 0) return result;
  USHORT data = 0;
  if (ReadI2C16(board, window.Address, window.Data, &data) != 0) return VPX_ERROR_I2C;
  *value = data;
  return 0;
}

ULONG VpxFpWrite(BoardExtension* board, const VpxFpWindow& window, USHORT address, USHORT value) {
  ULONG result = VpxFpWait(board, window);
  if (result != 0) return result;
  if (WriteI2C16(board, window.Address, window.Write, address) != 0) return VPX_ERROR_I2C;
  result = VpxFpWait(board, window);
  if (result != 0) return result;
  if (WriteI2C16(board, window.Address, window.Data, value) != 0) return VPX_ERROR_I2C;
  return 0;
}

ULONG VpxFpPoll(BoardExtension* board, const VpxFpWindow& window, USHORT address, USHORT mask, USHORT expect) {
  // Up to 100 full reads, each with two waits of up to 100 status reads. Bits of expect outside
  // mask would make a match impossible.
  for (ULONG i = 0; i < VPX_POLL_READS; ++i) {
    USHORT value = 0;
    const ULONG result = VpxFpRead(board, window, address, &value);
    if (result != 0) return result;
    if ((value & mask) == expect) return 0;
  }
  return VPX_ERROR_TIMEOUT;
}
