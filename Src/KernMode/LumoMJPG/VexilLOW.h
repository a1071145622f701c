// The lowest layer over the PCI bridge: register and GPIO read-modify-write, the interrupt
// mask and status, field and vertical-sync state, the guest bus (JPEG codec, strip controller,
// audio codec, board latch), the codec's reset, clock and sleep lines, and the video front end
// set-up for writing decoded pictures into memory. Every other chip module reaches the
// hardware through here. No lock: the callers serialise access to the bridge.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

// ---------------------------------------------------------------------------------------------
// Bridge registers (offsets in the register window)
// ---------------------------------------------------------------------------------------------

inline constexpr ULONG VEXIL_VFE_HCONFIG = 0x000;   // bits 0-9 end, bits 10-19 start
inline constexpr ULONG VEXIL_VFE_VCONFIG = 0x004;   // same layout
inline constexpr ULONG VEXIL_VFE_SCALER = 0x008;    // scaler and pixel format
inline constexpr ULONG VEXIL_DISP_TOP = 0x00C;
inline constexpr ULONG VEXIL_DISP_BOTTOM = 0x010;
inline constexpr ULONG VEXIL_DISP_STRIDE = 0x014;   // stride and status
inline constexpr ULONG VEXIL_DISP_CONFIG = 0x018;
inline constexpr ULONG VEXIL_MASK_TOP = 0x01C;
inline constexpr ULONG VEXIL_MASK_BOTTOM = 0x020;
inline constexpr ULONG VEXIL_OVERLAY_CONTROL = 0x024;
inline constexpr ULONG VEXIL_SYSTEM_CONTROL = 0x028;  // system, PCI and GPIO directions
inline constexpr ULONG VEXIL_GPIO = 0x02C;            // bits 24-31: the GPIO lines
inline constexpr ULONG VEXIL_CODE_TRANSFER = 0x034;
inline constexpr ULONG VEXIL_INT_STATUS = 0x03C;      // write 1 to clear
inline constexpr ULONG VEXIL_INT_CONTROL = 0x040;
inline constexpr ULONG VEXIL_I2C_LINES = 0x044;       // bit 0 SCL, bit 1 SDA
inline constexpr ULONG VEXIL_JPEG_MODE = 0x100;
inline constexpr ULONG VEXIL_JPEG_PROCESS = 0x104;
inline constexpr ULONG VEXIL_GUEST_TIMING = 0x12C;
inline constexpr ULONG VEXIL_POST_OFFICE = 0x200;

// 0x000 / 0x004: the window's start and end on the line (or in the field).
inline constexpr ULONG VEXIL_VFE_WINDOW = 0x000FFFFF;
inline constexpr ULONG VEXIL_VFE_START_SHIFT = 10;
inline constexpr ULONG VEXIL_VFE_POSITION_MAX = 0x3FF;
// 0x008: decimation in 64ths of the full picture (64 = none), filter, pixel format byte.
inline constexpr ULONG VEXIL_SCALE_FULL = 64;
inline constexpr ULONG VEXIL_SCALER_HOR_SHIFT = 14;
inline constexpr ULONG VEXIL_SCALER_VER_SHIFT = 8;
// 0x014
inline constexpr ULONG VEXIL_STRIDE_DEFAULT = 0x100;
inline constexpr ULONG VEXIL_STRIDE_SNAPSHOT = 0x00000002;
inline constexpr ULONG VEXIL_STRIDE_FRAME_GRAB = 0x00000001;
// 0x018
inline constexpr ULONG VEXIL_DISP_VIDEO_ENABLE = 0x80000000;
inline constexpr ULONG VEXIL_DISP_THRESHOLD = 0x7F000000;
inline constexpr ULONG VEXIL_DISP_HEIGHT_SHIFT = 12;
inline constexpr ULONG VEXIL_DISP_SIZE_MAX = 0x3FF;  // width and height fields
// 0x02C
inline constexpr ULONG VEXIL_GPIO_SHIFT = 24;
inline constexpr ULONG VEXIL_GPIO_FIELD_ADV7176 = 0x40000000;  // the encoder's field line
// 0x034
inline constexpr ULONG VEXIL_CODE_FIFO_FLUSH = 0x10000000;
// 0x03C / 0x040
inline constexpr ULONG VEXIL_INT_GIRQ1 = 0x40000000;
inline constexpr ULONG VEXIL_INT_GIRQ0 = 0x20000000;
inline constexpr ULONG VEXIL_INT_CODE_REPORT = 0x10000000;
inline constexpr ULONG VEXIL_INT_JPEG_REPORT = 0x08000000;
inline constexpr ULONG VEXIL_INT_SOURCES = 0x78000000;  // the enables Vexil_SetIntMask replaces
inline constexpr ULONG VEXIL_INT_PIN_ENABLE = 0x01000000;
// 0x100
inline constexpr ULONG VEXIL_JPEG_GO_ENABLE = 0x00000020;
inline constexpr ULONG VEXIL_JPEG_FIELDS_PER_BUFFER = 0x00000008;
// 0x104
inline constexpr ULONG VEXIL_PROCESS_RESET = 0x00000080;
inline constexpr ULONG VEXIL_PROCESS_CODE_TRANSFER = 0x00000020;
inline constexpr ULONG VEXIL_PROCESS_ACTIVE = 0x00000001;
// 0x200
inline constexpr ULONG VEXIL_GUEST_DATA = 0x000000FF;
inline constexpr ULONG VEXIL_GUEST_REGISTER_SHIFT = 16;
inline constexpr ULONG VEXIL_GUEST_DEVICE_SHIFT = 20;
inline constexpr ULONG VEXIL_GUEST_WRITE = 0x00800000;
inline constexpr ULONG VEXIL_GUEST_TIMEOUT = 0x01000000;
inline constexpr ULONG VEXIL_GUEST_PENDING = 0x02000000;

// The folded interrupt bit set of Vexil_SetIntMask, Vexil_GetIRQ and Vexil_ClrIRQ.
inline constexpr ULONG VEXIL_IRQ_GIRQ1 = 1;
inline constexpr ULONG VEXIL_IRQ_GIRQ0 = 2;
inline constexpr ULONG VEXIL_IRQ_JPEG = 4;

// GPIO lines (bits of the GPIO byte). First variant: ZR36050 reset (low = reset), clock and
// sleep (high = asleep), the MSE3000's IM-bus ident line. Second variant: ZR36060 reset, sleep
// and frame line (driven by the ZR36060 module).
inline constexpr UCHAR VEXIL_GPIO_050_RESET = 0x02;
inline constexpr UCHAR VEXIL_GPIO_050_CLOCK = 0x04;
inline constexpr UCHAR VEXIL_GPIO_050_SLEEP = 0x08;
inline constexpr UCHAR VEXIL_GPIO_IM_IDENT = 0x40;
inline constexpr UCHAR VEXIL_GPIO_060_RESET = 0x01;
inline constexpr UCHAR VEXIL_GPIO_060_SLEEP = 0x08;
inline constexpr UCHAR VEXIL_GPIO_060_FRAME = 0x40;

// Guest devices.
inline constexpr ULONG VEXIL_GUEST_CODEC_DATA = 0;
inline constexpr ULONG VEXIL_GUEST_CODEC_PAGE = 1;
inline constexpr ULONG VEXIL_GUEST_STRIP = 2;
inline constexpr ULONG VEXIL_GUEST_AUDIO = 4;
inline constexpr ULONG VEXIL_GUEST_AUDIO_WAKE = 5;  // read once when the audio codec starts
inline constexpr ULONG VEXIL_GUEST_LATCH = 7;
inline constexpr UCHAR VEXIL_LATCH_FIELD = 0x01;
inline constexpr UCHAR VEXIL_LATCH_VSYNC = 0x02;  // 0 while the vertical sync is active

// Bounds of the guest-bus polls (post-office reads).
inline constexpr ULONG VEXIL_GUEST_IDLE_POLLS = 100;
inline constexpr ULONG VEXIL_GUEST_SETTLE_READS = 6;
inline constexpr ULONG VEXIL_GUEST_STRING_POLLS = 8;

// ---------------------------------------------------------------------------------------------
// Registers, GPIO, interrupts
// ---------------------------------------------------------------------------------------------

ULONG Vexil_ReadReg(BoardExtension* board, ULONG offset);
void Vexil_WriteReg(BoardExtension* board, ULONG offset, ULONG value);
// register = (register & ~clear) | set
void Vexil_ModifyReg(BoardExtension* board, ULONG offset, ULONG clearMask, ULONG setMask);
// The same on the GPIO byte (bits 24-31 of 0x02C).
void Vexil_ModifyGPIO(BoardExtension* board, UCHAR clearMask, UCHAR setMask);

// Replaces the source enables of 0x040 with the folded bit set; the pin enable and the rest stay.
void Vexil_SetIntMask(BoardExtension* board, ULONG irqBits);
void Vexil_EnableINTA(BoardExtension* board, BOOLEAN on);
// The interrupt status folded: bit 0 GIRQ1, bit 1 GIRQ0, bit 2 JPEG report.
ULONG Vexil_GetIRQ(BoardExtension* board);
// Clears exactly the named sources (write 1 to clear, nothing else written).
void Vexil_ClrIRQ(BoardExtension* board, ULONG irqBits);

// On: both fields in one buffer; off: one field per buffer.
void Vexil_SwitchInterlace(BoardExtension* board, BOOLEAN on);

// ---------------------------------------------------------------------------------------------
// Field and vertical-sync state
// ---------------------------------------------------------------------------------------------

// The board latch's field indicator (1 or 0).
ULONG Vexil_GetFI(BoardExtension* board);
// 1 while the vertical sync is active.
ULONG Vexil_GetVSync(BoardExtension* board);
// The latch's low two bits into `status`; 0 on a guest-bus time-out, else 1.
ULONG Vexil_GetVSyncStatus(BoardExtension* board, PULONG status);
// 1 when the ADV7176's field line (GPIO bit 30 of 0x02C) is high.
ULONG Vexil_GetFieldADV7176(BoardExtension* board);

// ---------------------------------------------------------------------------------------------
// Codec lines
// ---------------------------------------------------------------------------------------------

void Vexil_SetIMIdent(BoardExtension* board, BOOLEAN on);
// First variant only: the ZR36050 clock; on waits 1 ms for the codec to settle.
void Vexil_Set050Clock(BoardExtension* board, BOOLEAN on);
// First variant only: TRUE holds the ZR36050 in reset, FALSE releases it.
void Vexil_Set050Reset(BoardExtension* board, BOOLEAN reset);
// A reset pulse of the board's codec.
void Vexil_ResetCodec(BoardExtension* board);
void Vexil_CoderSleep(BoardExtension* board, BOOLEAN sleep);
// The codec status of the board's codec; the result is the codec module's.
ULONG Vexil_CoderReport(BoardExtension* board, PULONG status);
// Ends a strip (or any JPEG process): process control off, go-enable off, code FIFO flushed.
void Vexil_StopStrip(BoardExtension* board);

// The codec modules' line and status routines this layer dispatches to (ZR36050 module and
// ZR36060 module). On/off as the chip sees it: Reset060 TRUE = in reset, SleepMode060 TRUE =
// asleep.
ULONG Reset060(BoardExtension* board, BOOLEAN on);
ULONG SleepMode060(BoardExtension* board, BOOLEAN on);
ULONG CoderStatus050(BoardExtension* board, PULONG status);
ULONG CoderStatus060(BoardExtension* board, PULONG status);

// ---------------------------------------------------------------------------------------------
// Guest bus
// ---------------------------------------------------------------------------------------------

// 1 bus idle; 0 time-out (cleared) or still busy after the poll bound.
ULONG CheckGuest(BoardExtension* board);
// While the JPEG process runs: go-enable off around a guest access, and back on after it.
void CheckSetGoEnable(BoardExtension* board);
void CheckResetGoEnableWait(BoardExtension* board);

// 0 done, 1 the bus timed out (before or on this write).
ULONG Vexil_WriteGuest(BoardExtension* board, ULONG device, ULONG reg, UCHAR value);
// The byte read; 0 when the bus timed out.
UCHAR Vexil_ReadGuest(BoardExtension* board, ULONG device, ULONG reg);
// 1 done, 0 on a time-out before or after the read cycle.
ULONG Vexil_ReadGuestEx(BoardExtension* board, ULONG device, ULONG reg, PUCHAR value);

// Runs of bytes through one guest register. 0 done (also for a count of 0); 1 when the bus
// timed out or stayed busy, the run then stops (no byte is ever sent or stored twice). The
// swapped forms move 16-bit words second byte first.
ULONG Vexil_WriteStringGuest(BoardExtension* board, ULONG device, ULONG reg, const UCHAR* buffer, ULONG count);
ULONG Vexil_WriteStringGuestSwap(BoardExtension* board, ULONG device, ULONG reg, const UCHAR* buffer, ULONG count);
ULONG Vexil_ReadStringGuest(BoardExtension* board, ULONG device, ULONG reg, PUCHAR buffer, ULONG count);
ULONG Vexil_ReadStringGuestSwap(BoardExtension* board, ULONG device, ULONG reg, PUCHAR buffer, ULONG count);

// ---------------------------------------------------------------------------------------------
// Decoded picture to memory (codec mode)
// ---------------------------------------------------------------------------------------------

// Programs the front end to write the board's codec-mode picture (ImageWidth/Height,
// WindowWidth/Height, FieldPair/FieldStrideDoubled, BitmapDepth) as a DIB at `dibAddress`.
// 0 done; 1 refused (a size that cannot be programmed), nothing written.
ULONG Vexil_SetupMasterDIB(BoardExtension* board, ULONG dibAddress);
// One horizontal strip of that picture, then a snapshot. 0 done; 1 refused, nothing written.
ULONG Vexil_SetupMasterStrip(BoardExtension* board, ULONG firstLine, ULONG lineCount);

// ---------------------------------------------------------------------------------------------
// PCI special settings
// ---------------------------------------------------------------------------------------------

// Defaults, then (at passive level) the registry's driver parameters, written back unmarked
// when any is missing; then the system's PCI latency into both latency fields.
void Vexil_InitSpecialSettings(BoardExtension* board);
