// The high level of the bridge: bring-up, the work paths of its JPEG and video front end,
// start and stop of the JPEG process, field waits. Built on the register and guest-bus
// primitives of VexilLOW. The work path, the play timing and the field wait differ per bridge
// variant (Vexil_Tarn, Vexil_Rimble); the plain-named operations dispatch on the board flags.
// No lock of its own: set-up and start run on the start-I/O path, Vexil_Stop also inside
// interrupt-synchronised routines.
#pragma once

#include "BoardExtension.h"
#include "LumoIoctl.h"
#include "VexilLOW.h"
#include "Win/WinTypes.h"

// ---------------------------------------------------------------------------------------------
// Bridge registers of the JPEG front end (offsets in the register window)
// ---------------------------------------------------------------------------------------------

inline constexpr ULONG VEXIL_VSYNC_PARAMS = 0x108;    // bits 16-23 sync size, bits 0-9 lines per frame
inline constexpr ULONG VEXIL_HSYNC_PARAMS = 0x10C;    // bits 16-25 sync start, bits 0-9 pixels per line
inline constexpr ULONG VEXIL_FIELD_HACTIVE = 0x110;   // bits 16-25 start, bits 0-9 count
inline constexpr ULONG VEXIL_FIELD_VACTIVE = 0x114;   // same layout
inline constexpr ULONG VEXIL_FIELD_PROCESS = 0x118;   // bit 0 odd/even
inline constexpr ULONG VEXIL_CODE_BASE = 0x11C;       // physical address of the STAT_COM table
inline constexpr ULONG VEXIL_CODE_FIFO_THRESHOLD = 0x120;
inline constexpr ULONG VEXIL_CODEC_GUEST_ID = 0x124;

// 0x000 / 0x004
inline constexpr ULONG VEXIL_VFE_SYNC_POLARITY = 0x40000000;
// 0x008: pixel format of the front end
inline constexpr ULONG VEXIL_VFE_PIXEL_FORMAT = 0x07000000;
inline constexpr ULONG VEXIL_VFE_PIXEL_CAPTURE = 0x06000000;

// 0x028
inline constexpr ULONG VEXIL_SYSTEM_POWER_DOWN = 0x000000FF;
inline constexpr ULONG VEXIL_SYSTEM_RUN = 0x010000FF;      // out of reset, every GPIO line an input
inline constexpr ULONG VEXIL_SYSTEM_TARN = 0x01000040;     // line 6 (the ADV7176 field line) an input
inline constexpr ULONG VEXIL_SYSTEM_RIMBLE = 0x01000000;   // every line an output
// 0x028: cleared when the MSE3000 encoder is brought up.
inline constexpr ULONG VEXIL_SYSTEM_MSE3000_OFF = 0x00000040;

// 0x000 self-test: each pattern is written and read back through its mask.
inline constexpr ULONG VEXIL_SELFTEST_PATTERN1 = 0x0005A5A5;
inline constexpr ULONG VEXIL_SELFTEST_MASK1 = 0x8FF5A5A5;
inline constexpr ULONG VEXIL_SELFTEST_PATTERN2 = 0x400A5A5A;
inline constexpr ULONG VEXIL_SELFTEST_MASK2 = 0xCFFA5A5A;

// Board ids on the GPIO inputs (bits 24-31 of 0x02C).
inline constexpr UCHAR VEXIL_ID_TARN_B8 = 0xB8;
inline constexpr UCHAR VEXIL_ID_TARN_D8 = 0xD8;
inline constexpr UCHAR VEXIL_ID_TARN_E8 = 0xE8;
inline constexpr UCHAR VEXIL_ID_TARN_F8 = 0xF8;
inline constexpr UCHAR VEXIL_ID_RIMBLE_76 = 0x76;
inline constexpr UCHAR VEXIL_ID_RIMBLE_7E = 0x7E;
inline constexpr UCHAR VEXIL_ID_NONE = 0xFF;  // floating inputs: no board answering

// 0x02C at bring-up: the first variant pulses its codec reset line low.
inline constexpr ULONG VEXIL_GPIO_TARN_IDLE = 0xEB000008;
inline constexpr ULONG VEXIL_GPIO_TARN_RESET = 0xEA000008;
inline constexpr ULONG VEXIL_GPIO_RIMBLE_IDLE = 0xCD000008;
inline constexpr ULONG VEXIL_TARN_RESET_SETTLE_MS = 20;
inline constexpr ULONG VEXIL_TARN_RESET_HOLD_MS = 100;
inline constexpr ULONG VEXIL_CODEC_GUEST_TARN = 0x00;
inline constexpr ULONG VEXIL_CODEC_GUEST_RIMBLE = 0x10;

// Register defaults of the bring-up.
inline constexpr ULONG VEXIL_GUEST_TIMING_DEFAULT = 5;
inline constexpr ULONG VEXIL_SCALER_DEFAULT = 5;
inline constexpr ULONG VEXIL_DISP_CONFIG_DEFAULT = 0x08000000;

// 0x100 values. The motion-capture single-field value is also the idle value after a stop.
inline constexpr ULONG VEXIL_JPEG_CAPTURE_FRAME = 0xE0000001;  // both fields into one buffer
inline constexpr ULONG VEXIL_JPEG_IDLE = 0xE0000009;           // one field per buffer
inline constexpr ULONG VEXIL_JPEG_PLAY_FRAME = 0xC0000011;
inline constexpr ULONG VEXIL_JPEG_PLAY_FIELD = 0xC0000019;
inline constexpr ULONG VEXIL_JPEG_COMPRESS_FIELD = 0xA0000059;
inline constexpr ULONG VEXIL_JPEG_COMPRESS_FRAME = 0xA0000051;
inline constexpr ULONG VEXIL_JPEG_DECOMPRESS_FIELD = 0x80000059;
inline constexpr ULONG VEXIL_JPEG_DECOMPRESS_FRAME = 0x80000051;
// 0x104: the bits a stop clears.
inline constexpr ULONG VEXIL_PROCESS_STOP_BITS =
    VEXIL_PROCESS_RESET | VEXIL_PROCESS_CODE_TRANSFER | VEXIL_PROCESS_ACTIVE;
// 0x118
inline constexpr ULONG VEXIL_FIELD_ODD_EVEN = 0x00000001;
// 0x120 in the codec modes (capture and playback take theirs from the PCI settings).
inline constexpr ULONG VEXIL_THRESHOLD_COMPRESS = 20;
inline constexpr ULONG VEXIL_THRESHOLD_DECOMPRESS = 140;

// A register field value the front-end arithmetic may produce: beyond it the value spills
// into the neighbouring field of its register (or is cut by the shift into it).
inline constexpr ULONGLONG VEXIL_FIELD_LIMIT = 0xFFFF;

// Work paths.
inline constexpr ULONG VEXIL_PATH_CAPTURE = 0;
inline constexpr ULONG VEXIL_PATH_CAPTURE_ALT = 1;  // behaves as capture
inline constexpr ULONG VEXIL_PATH_PLAY = 2;
inline constexpr ULONG VEXIL_PATH_COMPRESS = 4;
inline constexpr ULONG VEXIL_PATH_DECOMPRESS = 5;

// Results of Vexil_Init.
inline constexpr ULONG VEXIL_INIT_DONE = 0;
inline constexpr ULONG VEXIL_INIT_FAILED = 12;    // self-test failed or unknown board id
inline constexpr ULONG VEXIL_INIT_NO_BOARD = 30;  // id 0xFF

// A mode code the field wait treats as capture, besides LUMO_MODE_CAPTURE.
inline constexpr ULONG VEXIL_MODE_CAPTURE_ALT = 1;

// The field wait gives up after 100 ms of system time (100-ns units).
inline constexpr LONGLONG VEXIL_FIELD_WAIT = 1000000;
inline constexpr ULONG VEXIL_EDGE_FALLING = 0;
inline constexpr ULONG VEXIL_EDGE_RISING = 1;

// ---------------------------------------------------------------------------------------------
// Operations. Each takes the board's device extension first. Where a compression group is
// named, it is that of `params` (field selection, width, height, sampling word); the 720-pixel
// output bit is the block's video-out flags. `standard` points at a video standard code (the
// block's video-in or video-out standard); paths that do not need one accept null.
// ---------------------------------------------------------------------------------------------

// Bring-up: self-test, variant from the board id, codec reset, register defaults, every
// STAT_COM slot unused. VEXIL_INIT_DONE, VEXIL_INIT_FAILED or VEXIL_INIT_NO_BOARD.
ULONG Vexil_Init(BoardExtension* board, ULONG unused);
void Vexil_Deinit(BoardExtension* board);
void Vexil_PowerDownBoard(BoardExtension* board);
// Readies the bridge for the MSE3000 encoder's bring-up.
void Vexil_InitForMSE3000(BoardExtension* board);

// Set-ups: 1 done, 0 refused (work path refused, or a picture size that cannot be programmed,
// in which case nothing is written). Each leaves every STAT_COM slot unused.
ULONG Vexil_SetupCapture(BoardExtension* board, const LumoModeParams* params, const DWORD* standard);
ULONG Vexil_SetupPlay(BoardExtension* board, const LumoModeParams* params, const DWORD* standard);
ULONG Vexil_SetupCompress(BoardExtension* board, const LumoModeParams* params, ULONG halfHeight);
ULONG Vexil_SetupDecompress(BoardExtension* board, const LumoModeParams* params, ULONG unused);

// Start the JPEG process once the slots are filled.
ULONG Vexil_StartCapture(BoardExtension* board);  // 1
void Vexil_StartPlay(BoardExtension* board);
void Vexil_StartDecompress(BoardExtension* board);
// The codec modes' bitmap into the codec through the still-transfer window (the first field,
// or with `secondField` the second of a field pair): the lines not transferred, 0 = all.
ULONG Vexil_WriteDIB(BoardExtension* board, const UCHAR* bitmap, ULONG buffer, ULONG secondField);
// Stops the JPEG process and returns 0x100 to its idle value. A full stop also switches the
// overlay display off at the next field boundary and puts the codec to sleep.
void Vexil_Stop(BoardExtension* board, ULONG fullStop);
ULONG Vexil_HardwareRunning(BoardExtension* board);

// 1 when the field boundary of `edge` (VEXIL_EDGE_...) was seen, 0 after VEXIL_FIELD_WAIT.
// Modes without a field signal to watch answer 1 at once.
ULONG Vexil_WaitBeginField(BoardExtension* board, ULONG edge);
// GPIO, decoder and sync set-up of a work path (VEXIL_PATH_...): 1 done, 0 refused.
ULONG Vexil_SetupWorkPath(BoardExtension* board, const LumoModeParams* params, const DWORD* standard,
                          ULONG workPath);

// ---------------------------------------------------------------------------------------------
// Shared by the variant modules
// ---------------------------------------------------------------------------------------------

// The four sync and active-window registers of a work path, in the order they are written:
// 0x108, 0x114, 0x10C, 0x110.
struct VexilSyncTiming {
  ULONG VSync;
  ULONG VActive;
  ULONG HSync;
  ULONG HActive;
};

// 0x114 of the play timing, the same on both variants.
inline constexpr ULONG VEXIL_PLAY_VACTIVE_525 = 0x000B00F0;
inline constexpr ULONG VEXIL_PLAY_VACTIVE_625 = 0x00100120;

// Every work path settles for a millisecond after its set-up.
inline constexpr ULONG VEXIL_WORK_PATH_SETTLE_MS = 1;

// The front end's sync polarity (bit 30 of 0x000 and 0x004, set when `polarity`) and pixel
// format for a work path; unknown paths are left alone.
void Vexil_SetFrontEndSync(BoardExtension* board, ULONG workPath, bool polarity);

// Clears the JPEG-process-active flag and writes the four registers.
void Vexil_WriteSyncTiming(BoardExtension* board, const VexilSyncTiming& timing);
// True when the block asks for 720-pixel output.
bool Vexil_Output720(const LumoModeParams* params);

// A field signal's level, or -1 when it could not be read (the read is retried).
typedef LONG (*VexilSignalRead)(BoardExtension* board);
// Waits until the signal has shown each value of `sequence` in order (repeats and other values
// in between are passed over): 1 at the last value, 0 once VEXIL_FIELD_WAIT has passed.
ULONG Vexil_WaitSequence(BoardExtension* board, VexilSignalRead read, const LONG* sequence, ULONG length);
// A rising edge: the signal reads 0, then 1; a falling edge the reverse.
ULONG Vexil_WaitEdge(BoardExtension* board, VexilSignalRead read, bool rising);
