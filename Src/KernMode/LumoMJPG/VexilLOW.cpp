/*
 * Drives the bridge through memory-mapped registers, mostly by read-modify-write, so callers must
 * not interleave. A guest-bus access first checks that the bus is idle, drops go-enable while
 * JpegProcessActive is set, runs its cycle through the post-office register, checks again and
 * restores go-enable. Codec line routines branch on the board variant or do nothing on the second
 * one. Picture set-up computes and checks its scales before the first register write, so a refusal
 * leaves the hardware as it was. Return senses differ: CheckGuest and Vexil_ReadGuestEx give 1 for
 * success, while guest writes, string runs and picture set-up give 0.
 */
#include "VexilLOW.h"

#include "InitHW.h"
#include "Kernel/Wdm.h"
#include "LumoIoctl.h"
#include "overlay.h"
#include "registry.h"

namespace {

// Post-office byte lanes: byte 0 data, byte 2 command, byte 3 status.
constexpr ULONG kPostData = VEXIL_POST_OFFICE;
constexpr ULONG kPostCommand = VEXIL_POST_OFFICE + 2;
constexpr ULONG kPostStatus = VEXIL_POST_OFFICE + 3;
// Shifted down by 24, the 32-bit flags fit the status byte: time-out becomes 0x01 and pending
// 0x02.
constexpr UCHAR kStatusTimeout = VEXIL_GUEST_TIMEOUT >> 24;
constexpr UCHAR kStatusPending = VEXIL_GUEST_PENDING >> 24;

// 1 ms for the codec clock to settle, in 100-ns units, with a bound on the time reads.
constexpr LONGLONG kClockSettle = 10000;
constexpr ULONG kClockSettleReads = 1000;
constexpr ULONG kClockSettleStallUs = 5;

// 0x100 bits the DIB set-up replaces: expansion mode, fields per buffer, video FIFO mode.
constexpr ULONG kDibJpegModeClear = 0x6000000E;
// Together the masks set bits 30, 3 and 2 and clear bits 29 and 1. Bit 3 is
// VEXIL_JPEG_FIELDS_PER_BUFFER, so this also selects one field per buffer, as
// Vexil_SwitchInterlace does for off.
constexpr ULONG kDibJpegModeSet = 0x4000000C;
constexpr ULONG kHStart = 20;
constexpr ULONG kScalerBase = 0x45;
constexpr ULONG kScalerBaseSecond = 0x2000045;
constexpr ULONG kStripStart = 2;
constexpr ULONG kStripStartSecond = 3;

// Offsets count bytes, not ULONGs: the addition is done on the byte pointer before the cast.
ULONG volatile* Reg(BoardExtension* board, ULONG offset) {
  return reinterpret_cast<ULONG volatile*>(board->RegisterBase + offset);
}
UCHAR volatile* Byte(BoardExtension* board, ULONG offset) { return board->RegisterBase + offset; }

bool IsSecondVariant(BoardExtension* board) { return LumoIsRimble(board->BoardFlags); }

// Bit 7 is the write flag, bits 4-6 the device, bits 0-2 the register. A write to device 7,
// register 0 gives 0xF0. The byte belongs in bits 16-23 of the post office, reached by a store to
// byte 2 or by a 16-bit shift.
UCHAR GuestCommand(ULONG device, ULONG reg, bool write) {
  return static_cast<UCHAR>((write ? 0x80 : 0) | (device & 7) << 4 | (reg & 7));
}
// The write flag stays clear, which makes this a read: device 7, register 0 gives 0x00700000.
ULONG GuestReadCycle(ULONG device, ULONG reg) {
  return (device & 7) << VEXIL_GUEST_DEVICE_SHIFT | (reg & 7) << VEXIL_GUEST_REGISTER_SHIFT;
}

// Waits (bounded) until the cycle in flight is done. False when it stays pending or timed out;
// the time-out bit is left for CheckGuest to clear.
bool WaitStringCycle(BoardExtension* board) {
  // Time-out is tested before pending, so a cycle that ended by timing out does not count as done.
  // The bound is far shorter than CheckGuest's because this runs once per byte.
  for (ULONG i = 0; i < VEXIL_GUEST_STRING_POLLS; ++i) {
    const UCHAR status = READ_REGISTER_UCHAR(Byte(board, kPostStatus));
    if (status & kStatusTimeout) return false;
    if (!(status & kStatusPending)) return true;
  }
  return false;
}

// The values read are discarded. The reads push the posted register write out to the bridge and
// let time pass before the guest cycle starts.
void SuspendGoEnable(BoardExtension* board) {
  if (!board->JpegProcessActive) return;
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, VEXIL_JPEG_GO_ENABLE, 0);
  for (ULONG i = 0; i < VEXIL_GUEST_SETTLE_READS; ++i) READ_REGISTER_ULONG(Reg(board, VEXIL_POST_OFFICE));
}

// Tests the same flag as SuspendGoEnable, so JpegProcessActive must not change between the two. If
// it dropped to 0 in between, go-enable would stay off.
void ResumeGoEnable(BoardExtension* board) {
  if (board->JpegProcessActive) Vexil_ModifyReg(board, VEXIL_JPEG_MODE, 0, VEXIL_JPEG_GO_ENABLE);
}

// Ends a string transfer: the final bus check catches a time-out of the last cycles, so the
// run reports its own failure instead of the next access.
ULONG FinishString(BoardExtension* board, bool complete) {
  // The check must come before go-enable returns, so the last cycle is off the bus first. It also
  // clears a time-out that WaitStringCycle left standing. A run cut short returns 1 even if the
  // bus is idle by now.
  const bool idle = CheckGuest(board) != 0;
  ResumeGoEnable(board);
  return complete && idle ? 0 : 1;
}

// Stores `count` bytes through byte 0; `order` maps the n-th store to its buffer index.
template <typename Order>
ULONG WriteString(BoardExtension* board, ULONG device, ULONG reg, const UCHAR* buffer, ULONG count, Order order) {
  if (count == 0) return 0;
  // Returning here is harmless to go-enable, since it has not been suspended yet.
  if (!CheckGuest(board)) return 1;
  SuspendGoEnable(board);
  // The command byte is written once for the whole run; after that the loop stores data bytes
  // only.
  WRITE_REGISTER_UCHAR(Byte(board, kPostCommand), GuestCommand(device, reg, true));
  for (ULONG n = 0; n < count; ++n) {
    // Each byte goes out once; a bus that does not get ready ends the run.
    if (n > 0 && !WaitStringCycle(board)) return FinishString(board, false);
    WRITE_REGISTER_UCHAR(Byte(board, kPostData), buffer[order(n)]);
  }
  // The loop does not wait for the last byte's cycle; the bus check in FinishString does.
  return FinishString(board, true);
}

// The first cycle is started by a full 32-bit write; each pass then waits, takes the byte and
// starts the next cycle. On failure, the bytes already stored stay in the buffer.
template <typename Order>
ULONG ReadString(BoardExtension* board, ULONG device, ULONG reg, PUCHAR buffer, ULONG count, Order order) {
  if (count == 0) return 0;
  if (!CheckGuest(board)) return 1;
  SuspendGoEnable(board);
  WRITE_REGISTER_ULONG(Reg(board, VEXIL_POST_OFFICE), GuestReadCycle(device, reg));
  for (ULONG n = 0; n < count; ++n) {
    // Unlike the write loop, this waits before the first byte too, because its data is valid only
    // once the cycle started above has ended.
    if (!WaitStringCycle(board)) return FinishString(board, false);
    buffer[order(n)] = READ_REGISTER_UCHAR(Byte(board, kPostData));
    // Writing byte 0 starts the next read cycle; the last byte starts none.
    if (n + 1 < count) WRITE_REGISTER_UCHAR(Byte(board, kPostData), 0);
  }
  return FinishString(board, true);
}

ULONG Plain(ULONG n) { return n; }

// 16-bit words second byte first; a trailing odd byte goes as it is.
struct Swapped {
  ULONG count;
  ULONG operator()(ULONG n) const {
    // n | 1 is the higher index of the pair; if it lies past the end, n has no partner. With count
    // 5 the order is 1, 0, 3, 2, 4.
    if ((n | 1) >= count) return n;
    return n ^ 1;
  }
};

// The vertical scale of the picture in 64ths; field by field the window is measured against
// the whole image, frame by frame against 128ths of it. A frame window taller than half the
// image would need more than 64ths: it is measured field by field, as the overlay halves it.
ULONG VerticalScale(BoardExtension* board) {
  // ImageHeight must not be 0; callers run SizesUsable first. For an image height of 288, a window
  // of 144 gives 145 * 128 / 288 = 64 by frame, which is kept. A window of 200 gives 89, over the
  // limit, so the field result 203 * 64 / 288 = 45 is used.
  const ULONG h = board->WindowHeight, H = board->ImageHeight;
  const ULONG byField = ((h + H / 64 - 1) * 64) / H;
  if (board->FieldPair || board->FieldStrideDoubled) return byField;
  const ULONG byFrame = ((h + H / 128 - 1) * 128) / H;
  return byFrame > VEXIL_SCALE_FULL ? byField : byFrame;
}

ULONG HorizontalScale(BoardExtension* board) {
  // Adding nearly one 64th of the image width rounds most fractions up. For 720 pixels, a window
  // of 362 gives 372 * 64 / 720 = 33, where plain division gives 32. Equal widths give 64, no
  // decimation.
  const ULONG w = board->WindowWidth, W = board->ImageWidth;
  return ((w + W / 64 - 1) * 64) / W;
}

bool SizesUsable(BoardExtension* board) {
  // The scale functions divide by the image sizes, so this has to pass before they are called.
  return board->ImageWidth != 0 && board->ImageHeight != 0 && board->WindowWidth != 0 && board->WindowHeight != 0;
}

// A scale outside 1..64 cannot be programmed: 0 divides by zero, beyond 64 (a window larger
// than the image) gives a negative decimation that spills into the neighbouring fields.
bool ScaleUsable(ULONG scale) { return scale >= 1 && scale <= VEXIL_SCALE_FULL; }

// Takes the horizontal scale in 64ths. The field in bits 21-23 steps from 4 down to 0 as the scale
// grows: 16 gives 0x400000, and 22 or more gives 0.
ULONG ScalerFilter(ULONG x) {
  if (x < 11) return 0x800000;
  if (x < 13) return 0x600000;
  if (x < 17) return 0x400000;
  if (x < 22) return 0x200000;
  return 0;
}

ULONG ScalerFormat(ULONG depth) {
  switch (depth) {
    case 16:
      return 0x5D;
    case 24:
      return 0x4F;
    case 32:
      return 0x4D;
    default:
      // 0 tells Vexil_SetupMasterDIB to keep the low byte of its base value.
      return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registers, GPIO, interrupts
// ---------------------------------------------------------------------------------------------

ULONG Vexil_ReadReg(BoardExtension* board, ULONG offset) { return READ_REGISTER_ULONG(Reg(board, offset)); }

void Vexil_WriteReg(BoardExtension* board, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(Reg(board, offset), value);
}

// A bit in both masks ends up set. The read and the write are separate accesses, so a change made
// between them by other code would be lost.
void Vexil_ModifyReg(BoardExtension* board, ULONG offset, ULONG clearMask, ULONG setMask) {
  const ULONG value = READ_REGISTER_ULONG(Reg(board, offset));
  WRITE_REGISTER_ULONG(Reg(board, offset), (value & ~clearMask) | setMask);
}

void Vexil_ModifyGPIO(BoardExtension* board, UCHAR clearMask, UCHAR setMask) {
  Vexil_ModifyReg(board, VEXIL_GPIO, static_cast<ULONG>(clearMask) << VEXIL_GPIO_SHIFT,
                  static_cast<ULONG>(setMask) << VEXIL_GPIO_SHIFT);
}

// VEXIL_INT_SOURCES also covers VEXIL_INT_CODE_REPORT, which has no folded bit, so each call turns
// that source off. Passing 0 disables all four sources.
void Vexil_SetIntMask(BoardExtension* board, ULONG irqBits) {
  ULONG set = 0;
  if (irqBits & VEXIL_IRQ_GIRQ1) set |= VEXIL_INT_GIRQ1;
  if (irqBits & VEXIL_IRQ_GIRQ0) set |= VEXIL_INT_GIRQ0;
  if (irqBits & VEXIL_IRQ_JPEG) set |= VEXIL_INT_JPEG_REPORT;
  Vexil_ModifyReg(board, VEXIL_INT_CONTROL, VEXIL_INT_SOURCES, set);
}

void Vexil_EnableINTA(BoardExtension* board, BOOLEAN on) {
  if (on)
    Vexil_ModifyReg(board, VEXIL_INT_CONTROL, 0, VEXIL_INT_PIN_ENABLE);
  else
    Vexil_ModifyReg(board, VEXIL_INT_CONTROL, VEXIL_INT_PIN_ENABLE, 0);
}

// The enables in VEXIL_INT_CONTROL are not consulted. A pending code report has no folded bit, so
// on its own it yields 0.
ULONG Vexil_GetIRQ(BoardExtension* board) {
  const ULONG status = READ_REGISTER_ULONG(Reg(board, VEXIL_INT_STATUS));
  ULONG bits = 0;
  if (status & VEXIL_INT_GIRQ1) bits |= VEXIL_IRQ_GIRQ1;
  if (status & VEXIL_INT_GIRQ0) bits |= VEXIL_IRQ_GIRQ0;
  if (status & VEXIL_INT_JPEG_REPORT) bits |= VEXIL_IRQ_JPEG;
  return bits;
}

void Vexil_ClrIRQ(BoardExtension* board, ULONG irqBits) {
  // A plain write: a read-modify-write would clear every pending source.
  ULONG clear = 0;
  if (irqBits & VEXIL_IRQ_GIRQ1) clear |= VEXIL_INT_GIRQ1;
  if (irqBits & VEXIL_IRQ_GIRQ0) clear |= VEXIL_INT_GIRQ0;
  if (irqBits & VEXIL_IRQ_JPEG) clear |= VEXIL_INT_JPEG_REPORT;
  WRITE_REGISTER_ULONG(Reg(board, VEXIL_INT_STATUS), clear);
}

// The bit has the opposite sense of the argument: set means one field per buffer.
void Vexil_SwitchInterlace(BoardExtension* board, BOOLEAN on) {
  if (on)
    Vexil_ModifyReg(board, VEXIL_JPEG_MODE, VEXIL_JPEG_FIELDS_PER_BUFFER, 0);
  else
    Vexil_ModifyReg(board, VEXIL_JPEG_MODE, 0, VEXIL_JPEG_FIELDS_PER_BUFFER);
}

// ---------------------------------------------------------------------------------------------
// Field and vertical-sync state
// ---------------------------------------------------------------------------------------------

ULONG Vexil_GetFI(BoardExtension* board) {
  return (Vexil_ReadGuest(board, VEXIL_GUEST_LATCH, 0) & VEXIL_LATCH_FIELD) ? 1 : 0;
}

ULONG Vexil_GetVSync(BoardExtension* board) {
  // The latch bit is active low, hence the inversion. A failed guest read also comes back as 0 and
  // so reads as sync active; Vexil_GetVSyncStatus tells the two apart.
  return (Vexil_ReadGuest(board, VEXIL_GUEST_LATCH, 0) & VEXIL_LATCH_VSYNC) ? 0 : 1;
}

ULONG Vexil_GetVSyncStatus(BoardExtension* board, PULONG status) {
  // On failure *status is left untouched. On success the bits are raw, so a clear
  // VEXIL_LATCH_VSYNC means sync active, the reverse of Vexil_GetVSync's result.
  UCHAR latch = 0;
  if (!Vexil_ReadGuestEx(board, VEXIL_GUEST_LATCH, 0, &latch)) return 0;
  *status = latch & (VEXIL_LATCH_FIELD | VEXIL_LATCH_VSYNC);
  return 1;
}

// Reads the GPIO register directly, so it needs no guest cycle and leaves go-enable alone.
ULONG Vexil_GetFieldADV7176(BoardExtension* board) {
  return (READ_REGISTER_ULONG(Reg(board, VEXIL_GPIO)) & VEXIL_GPIO_FIELD_ADV7176) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Codec lines
// ---------------------------------------------------------------------------------------------

void Vexil_SetIMIdent(BoardExtension* board, BOOLEAN on) {
  // GPIO bit 0x40 is also VEXIL_GPIO_060_FRAME, and no variant is tested here, so on a
  // second-variant board this call would move that line.
  if (on)
    Vexil_ModifyGPIO(board, 0, VEXIL_GPIO_IM_IDENT);
  else
    Vexil_ModifyGPIO(board, VEXIL_GPIO_IM_IDENT, 0);
}

void Vexil_Set050Clock(BoardExtension* board, BOOLEAN on) {
  if (IsSecondVariant(board)) return;
  if (!on) {
    Vexil_ModifyGPIO(board, VEXIL_GPIO_050_CLOCK, 0);
    return;
  }
  Vexil_ModifyGPIO(board, 0, VEXIL_GPIO_050_CLOCK);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart + kClockSettle;
  // Ends at the deadline or at the read bound, whichever comes first, so a system time that does
  // not advance cannot hang it. The stall below follows either way.
  for (ULONG i = 0; i < kClockSettleReads && now.QuadPart < deadline; ++i) KeQuerySystemTime(&now);
  KeStallExecutionProcessor(kClockSettleStallUs);
}

void Vexil_Set050Reset(BoardExtension* board, BOOLEAN reset) {
  if (IsSecondVariant(board)) return;
  // The line is active low: clearing the bit holds the codec in reset.
  if (reset)
    Vexil_ModifyGPIO(board, VEXIL_GPIO_050_RESET, 0);
  else
    Vexil_ModifyGPIO(board, 0, VEXIL_GPIO_050_RESET);
}

void Vexil_ResetCodec(BoardExtension* board) {
  if (IsSecondVariant(board)) {
    Reset060(board, TRUE);
    Reset060(board, TRUE);
    Reset060(board, FALSE);
    return;
  }
  // The repeated assert keeps the line low for one more register read and write before the
  // release.
  Vexil_Set050Reset(board, TRUE);
  Vexil_Set050Reset(board, TRUE);
  Vexil_Set050Reset(board, FALSE);
}

// On the first variant the codec is reset both when going to sleep and when waking. The clock
// changes last: it stops after the sleep line rises, and starts after the line falls, with the
// settling wait included.
void Vexil_CoderSleep(BoardExtension* board, BOOLEAN sleep) {
  if (IsSecondVariant(board)) {
    SleepMode060(board, sleep);
    return;
  }
  Vexil_ResetCodec(board);
  if (sleep)
    Vexil_ModifyGPIO(board, 0, VEXIL_GPIO_050_SLEEP);
  else
    Vexil_ModifyGPIO(board, VEXIL_GPIO_050_SLEEP, 0);
  Vexil_Set050Clock(board, sleep ? FALSE : TRUE);
}

ULONG Vexil_CoderReport(BoardExtension* board, PULONG status) {
  return IsSecondVariant(board) ? CoderStatus060(board, status) : CoderStatus050(board, status);
}

void Vexil_StopStrip(BoardExtension* board) {
  Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, VEXIL_PROCESS_RESET | VEXIL_PROCESS_CODE_TRANSFER | VEXIL_PROCESS_ACTIVE,
                  0);
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, VEXIL_JPEG_GO_ENABLE, 0);
  // Must be cleared along with go-enable. If it stayed set, the next guest access would switch
  // go-enable back on through CheckResetGoEnableWait.
  board->JpegProcessActive = 0;
  // The flush bit is pulsed: set here, cleared by the next write.
  Vexil_ModifyReg(board, VEXIL_CODE_TRANSFER, 0, VEXIL_CODE_FIFO_FLUSH);
  Vexil_ModifyReg(board, VEXIL_CODE_TRANSFER, VEXIL_CODE_FIFO_FLUSH, 0);
}

// ---------------------------------------------------------------------------------------------
// Guest bus
// ---------------------------------------------------------------------------------------------

ULONG CheckGuest(BoardExtension* board) {
  ULONG value = 0;
  for (ULONG i = 0; i < VEXIL_GUEST_IDLE_POLLS; ++i) {
    value = READ_REGISTER_ULONG(Reg(board, VEXIL_POST_OFFICE));
    if (!(value & VEXIL_GUEST_PENDING)) break;
  }
  // A time-out left by an earlier cycle also fails this call. Writing the bit as 1 clears it, so
  // it does not fail the next check as well.
  if (value & VEXIL_GUEST_TIMEOUT) {
    Vexil_ModifyReg(board, VEXIL_POST_OFFICE, 0, VEXIL_GUEST_TIMEOUT);
    return 0;
  }
  // A cycle still in flight after the bound: a new one would be lost.
  return (value & VEXIL_GUEST_PENDING) ? 0 : 1;
}

// Despite the name, this turns go-enable off; CheckResetGoEnableWait turns it back on.
void CheckSetGoEnable(BoardExtension* board) { SuspendGoEnable(board); }

void CheckResetGoEnableWait(BoardExtension* board) {
  if (!board->JpegProcessActive) return;
  // Waits for the cycle to leave the bus before the codec may go on. The result is dropped because
  // callers have already taken their own.
  CheckGuest(board);
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, 0, VEXIL_JPEG_GO_ENABLE);
}

ULONG Vexil_WriteGuest(BoardExtension* board, ULONG device, ULONG reg, UCHAR value) {
  if (!CheckGuest(board)) return 1;
  CheckSetGoEnable(board);
  // Command and data go out in one 32-bit write: value 0x12 to device 7, register 0 is 0x00F00012.
  WRITE_REGISTER_ULONG(Reg(board, VEXIL_POST_OFFICE),
                       static_cast<ULONG>(GuestCommand(device, reg, true)) << VEXIL_GUEST_REGISTER_SHIFT | value);
  // The write's own time-out is reported here, not by the next access.
  const ULONG idle = CheckGuest(board);
  CheckResetGoEnableWait(board);
  return idle ? 0 : 1;
}

ULONG Vexil_ReadGuestEx(BoardExtension* board, ULONG device, ULONG reg, PUCHAR value) {
  if (!CheckGuest(board)) return 0;
  CheckSetGoEnable(board);
  WRITE_REGISTER_ULONG(Reg(board, VEXIL_POST_OFFICE), GuestReadCycle(device, reg));
  const ULONG idle = CheckGuest(board);
  // The data is taken before go-enable returns and before another cycle can replace it. On failure
  // *value keeps what the caller put there.
  if (idle) *value = static_cast<UCHAR>(READ_REGISTER_ULONG(Reg(board, VEXIL_POST_OFFICE)) & VEXIL_GUEST_DATA);
  CheckResetGoEnableWait(board);
  return idle;
}

// A result of 0 may be a real byte or a failed cycle; use Vexil_ReadGuestEx where that matters.
UCHAR Vexil_ReadGuest(BoardExtension* board, ULONG device, ULONG reg) {
  UCHAR value = 0;
  return Vexil_ReadGuestEx(board, device, reg, &value) ? value : 0;
}

ULONG Vexil_WriteStringGuest(BoardExtension* board, ULONG device, ULONG reg, const UCHAR* buffer, ULONG count) {
  return WriteString(board, device, reg, buffer, count, Plain);
}

// Only the order of access changes, not the buffer: bytes 1 2 3 4 5 go out as 2 1 4 3 5.
ULONG Vexil_WriteStringGuestSwap(BoardExtension* board, ULONG device, ULONG reg, const UCHAR* buffer, ULONG count) {
  return WriteString(board, device, reg, buffer, count, Swapped{count});
}

ULONG Vexil_ReadStringGuest(BoardExtension* board, ULONG device, ULONG reg, PUCHAR buffer, ULONG count) {
  return ReadString(board, device, reg, buffer, count, Plain);
}

ULONG Vexil_ReadStringGuestSwap(BoardExtension* board, ULONG device, ULONG reg, PUCHAR buffer, ULONG count) {
  return ReadString(board, device, reg, buffer, count, Swapped{count});
}

// ---------------------------------------------------------------------------------------------
// Decoded picture to memory
// ---------------------------------------------------------------------------------------------

ULONG Vexil_SetupMasterDIB(BoardExtension* board, ULONG dibAddress) {
  if (!SizesUsable(board)) return 1;
  const ULONG x = HorizontalScale(board);
  const ULONG y = VerticalScale(board);
  if (!ScaleUsable(x) || !ScaleUsable(y)) return 1;

  // Video is off while the window and scaler change, and this routine does not turn it back on.
  Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, VEXIL_DISP_VIDEO_ENABLE, 0);
  OverlayForget(board);  // the front end now writes the DIB
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, kDibJpegModeClear, kDibJpegModeSet);

  // Converts the window width back to source pixels. A window of 360 at scale 32 gives 720. A
  // window of 361 in a 720-pixel image also scales to 32 and gives 722, which the next line cuts
  // to 720.
  ULONG activeWidth = (board->WindowWidth * VEXIL_SCALE_FULL) / x;
  if (activeWidth > board->ImageWidth) activeWidth = board->ImageWidth;
  // The end position is inclusive: start 20 and width 720 give end 739.
  Vexil_ModifyReg(board, VEXIL_VFE_HCONFIG, VEXIL_VFE_WINDOW, kHStart << VEXIL_VFE_START_SHIFT | (activeWidth + kHStart - 1));

  // The scaler holds the decimation, 64 minus the scale. Scales of 1..64 give 0..63, which just
  // fits each 6-bit field. With x = 32, y = 64 and the first variant, the value is 0x80045.
  ULONG scaler = (IsSecondVariant(board) ? kScalerBaseSecond : kScalerBase) |
                 (VEXIL_SCALE_FULL - x) << VEXIL_SCALER_HOR_SHIFT | (VEXIL_SCALE_FULL - y) << VEXIL_SCALER_VER_SHIFT | ScalerFilter(x);
  // Only the low byte is replaced, so 0x80045 becomes 0x8005D at 16 bits per pixel.
  if (const ULONG format = ScalerFormat(board->BitmapDepth)) scaler = (scaler & ~0xFFu) | format;
  Vexil_WriteReg(board, VEXIL_VFE_SCALER, scaler);

  Vexil_WriteReg(board, VEXIL_DISP_TOP, dibAddress);
  Vexil_WriteReg(board, VEXIL_DISP_BOTTOM, dibAddress);
  // This plain write also clears the snapshot and frame-grab bits that an earlier strip may have
  // left set.
  Vexil_WriteReg(board, VEXIL_DISP_STRIDE, VEXIL_STRIDE_DEFAULT);
  Vexil_WriteReg(board, VEXIL_MASK_TOP, 0);
  Vexil_WriteReg(board, VEXIL_MASK_BOTTOM, 0);
  Vexil_WriteReg(board, VEXIL_OVERLAY_CONTROL, 0);
  return 0;
}

// Sets only the vertical window, the size and the grab bits. The horizontal window, scaler and
// addresses stay as last programmed, for example by Vexil_SetupMasterDIB.
ULONG Vexil_SetupMasterStrip(BoardExtension* board, ULONG firstLine, ULONG lineCount) {
  if (!SizesUsable(board) || lineCount == 0) return 1;
  const ULONG y = VerticalScale(board);
  if (!ScaleUsable(y)) return 1;
  // Converts output lines to source lines: 8 lines at scale 32 need 16.
  const ULONG height = (lineCount * VEXIL_SCALE_FULL) / y;
  // A height of 0 would put the window's end before its start.
  if (height == 0) return 1;

  Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, VEXIL_DISP_VIDEO_ENABLE, 0);
  OverlayForget(board);
  // Snapshot is dropped first and raised again only once the new window and size are in place.
  Vexil_ModifyReg(board, VEXIL_DISP_STRIDE, VEXIL_STRIDE_SNAPSHOT, 0);

  // Continuing that example, firstLine 16 at scale 32 starts at 32 + 2 = 34 and ends at 49; the
  // second variant starts one line later.
  const ULONG start = (firstLine * VEXIL_SCALE_FULL) / y + (IsSecondVariant(board) ? kStripStartSecond : kStripStart);
  Vexil_ModifyReg(board, VEXIL_VFE_VCONFIG, VEXIL_VFE_WINDOW, start << VEXIL_VFE_START_SHIFT | (start + height - 1));
  // Here the sizes are those after scaling, unlike the source lines in the window above.
  // OverlayThreshold is already stored in its register position.
  Vexil_WriteReg(board, VEXIL_DISP_CONFIG,
                 board->OverlayThreshold | lineCount << VEXIL_DISP_HEIGHT_SHIFT | board->WindowWidth);

  Vexil_ModifyReg(board, VEXIL_DISP_STRIDE, 0, VEXIL_STRIDE_SNAPSHOT);
  Vexil_ModifyReg(board, VEXIL_DISP_STRIDE, 0, VEXIL_STRIDE_FRAME_GRAB);
  // Video goes on last, after the window, size and grab bits are set.
  Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, 0, VEXIL_DISP_VIDEO_ENABLE);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// PCI special settings
// ---------------------------------------------------------------------------------------------

void Vexil_InitSpecialSettings(BoardExtension* board) {
  board->CaptureStartDelay = LUMO_DEFAULT_START_DELAY;
  // Stored already shifted, so Vexil_SetupMasterStrip can OR it straight into VEXIL_DISP_CONFIG.
  board->OverlayThreshold = LUMO_DEFAULT_OVERLAY_THRESHOLD << LUMO_OVERLAY_THRESHOLD_SHIFT;
  board->CapFifoThreshold = LUMO_DEFAULT_CAP_THRESHOLD;
  board->PlayFifoThreshold = LUMO_DEFAULT_PLAY_THRESHOLD;
  // The registry is reachable at passive level only; above it the defaults stand. An incomplete
  // set is written back unmarked, so the key exists next time without overriding anything.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL && !ReadPCISettingsFromRegistry(board))
    WritePCISettingsToRegistry(board, FALSE);
  // Preset because the call's result is not checked: if it stores nothing, both latency fields
  // hold the unknown marker.
  ULONG latency = LUMO_PCI_LATENCY_UNKNOWN;
  GetPciLatencyByBios(board, &latency);
  board->BiosPciLatency = latency;
  board->PciLatency = latency;
}
