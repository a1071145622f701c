/*
 * Reaches the ZR36060 codec over the bridge's guest bus and sets its control lines through GPIO. A
 * register access takes three guest cycles, two for the index and one for the data, so two
 * accesses must not interleave. A table load builds on these: wait for idle, write the start
 * value, then poll the busy bit. Both waits are measured with GetTime_ms, and a time-out is
 * reported as 0.
 */
#include "Z36060.h"

#include "LumoIoctl.h"
#include "VexilLOW.h"
#include "misc.h"

namespace {

struct DefaultRegister {
  UCHAR Index;
  UCHAR Value;
};

// Power-on set-up of the control and video registers, in the order the codec takes them.
constexpr DefaultRegister kDefaults060[] = {
    {0x04, 0x00}, {0x07, 0x00}, {0x24, 0x00}, {0x25, 0x00}, {0x30, 0x48}, {0x31, 0x21},
    {0x33, 0x00}, {0x34, 0x80}, {0x35, 0x80}, {0x4A, 0x00}, {0x4B, 0x01}, {0x4C, 0x00},
    {0x4D, 0x16}, {0x4E, 0x00}, {0x4F, 0x01}, {0x50, 0x00}, {0x51, 0x08},
};

// Either bit alone still counts as good: 0x08 and 0x01 pass, 0x09 and 0x0B fail.
constexpr UCHAR kStatusErrorBits = 0x09;   // capture: both set is a failed field
constexpr UCHAR kStatusCodeMask = 0x07;
constexpr UCHAR kStatusCodeOverflow = 0x06;  // compression and decompression

void SetIndex(BoardExtension* board, ULONG index) {
  // The index is 10 bits wide: 0x123 goes out as 1, then 0x23.
  Vexil_WriteGuest(board, Z060_GUEST_INDEX, Z060_REG_INDEX_HIGH, static_cast<UCHAR>((index >> 8) & 3));
  Vexil_WriteGuest(board, Z060_GUEST_INDEX, Z060_REG_INDEX_LOW, static_cast<UCHAR>(index & 0xFF));
}

// A GPIO line of the ZR36060 that is active low.
void SetActiveLow(BoardExtension* board, UCHAR line, BOOLEAN active) {
  if (active)
    Vexil_ModifyGPIO(board, line, 0);
  else
    Vexil_ModifyGPIO(board, 0, line);
}

}  // namespace

void Write060(BoardExtension* board, ULONG index, UCHAR value) {
  SetIndex(board, index);
  Vexil_WriteGuest(board, Z060_GUEST_INDEX, Z060_REG_DATA, value);
}

UCHAR Read060(BoardExtension* board, ULONG index) {
  SetIndex(board, index);
  return Vexil_ReadGuest(board, Z060_GUEST_INDEX, Z060_REG_DATA);
}

void GetVersion060(BoardExtension* board, PUCHAR id, PUCHAR revision) {
  *id = Read060(board, Z060_DEVICE_ID);
  *revision = Read060(board, Z060_REVISION);
}

void Default060(BoardExtension* board) {
  for (const DefaultRegister& r : kDefaults060) Write060(board, r.Index, r.Value);
}

void FrameSet060(BoardExtension* board, BOOLEAN on) { SetActiveLow(board, VEXIL_GPIO_060_FRAME, on); }

ULONG Reset060(BoardExtension* board, BOOLEAN on) {
  SetActiveLow(board, VEXIL_GPIO_060_RESET, on);
  return 0;
}

ULONG SleepMode060(BoardExtension* board, BOOLEAN on) {
  SetActiveLow(board, VEXIL_GPIO_060_SLEEP, on);
  return 0;
}

ULONG CheckIdle060(BoardExtension* board) { return (Read060(board, Z060_STATUS) & Z060_STATUS_IDLE) ? 1 : 0; }

ULONG WaitLoad060(BoardExtension* board) {
  const ULONG start = GetTime_ms();
  // The busy bit is read before the clock is checked, so at least one read is made.
  do {
    if (!(Read060(board, Z060_LOAD_STATUS) & Z060_LOAD_BUSY)) return 1;
  } while (ElapsedMs(start) < Z060_LOAD_WAIT_MS);
  return 0;
}

ULONG StartLoadTables060(BoardExtension* board) {
  // The two limits add up: a caller can be held for about 50 ms of waiting for idle plus 100 ms of
  // loading.
  const ULONG start = GetTime_ms();
  bool idle = false;
  do {
    idle = CheckIdle060(board) != 0;
  } while (!idle && ElapsedMs(start) < Z060_IDLE_WAIT_MS);
  // A codec that stays busy is not handed a new header.
  if (!idle) return 0;
  Write060(board, Z060_LOAD, Z060_LOAD_START);
  return WaitLoad060(board);
}

void CoderStart060(BoardExtension* board) { Vexil_WriteGuest(board, Z060_GUEST_START, 0, 0); }

ULONG CoderStatus060(BoardExtension* board, PULONG status) {
  const UCHAR s = Read060(board, Z060_STATUS) & Z060_STATUS_MASK;
  *status = s;
  // The verdict depends on the mode: 0x06 is an overflow in compression but passes in capture, and
  // modes not listed accept any status.
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
    case LUMO_MODE_CAPTURE_FRAME:
      return (s & kStatusErrorBits) == kStatusErrorBits ? 0 : 1;
    case LUMO_MODE_COMPRESS:
    case LUMO_MODE_DECOMPRESS:
      return (s & kStatusCodeMask) == kStatusCodeOverflow ? 0 : 1;
    default:
      return 1;
  }
}
