/*
 * Brings the bridge up, programs its JPEG front end for capture, playback, compression or
 * decompression, and starts and stops the JPEG process. Vexil_Init identifies the board, and the
 * variant bits in BoardFlags then steer later calls to the Rimble or the Tarn code. A set-up holds
 * the process at 0 and the code FIFO in flush while it changes modes and thresholds, then releases
 * the FIFO and marks the table slots unused. The slots have to be filled between a set-up and its
 * start. JpegProcessActive follows the process through set-up, start and stop.
 */
#include "Vexil.h"

#include <initializer_list>

#include "Kernel/KeClock.h"
#include "Vexil_Rimble.h"
#include "Vexil_Tarn.h"
#include "VexilLOW.h"
#include "misc.h"
#include "overlay.h"
#include "z36016.h"
#include "z36050.h"

namespace {

bool IsRimble(BoardExtension* board) { return LumoIsRimble(board->BoardFlags); }

// Field selections 0 and 3 put both fields into one buffer.
bool BothFields(DWORD fields) { return fields == 0 || fields == 3; }

void SetAllSlotsUnused(BoardExtension* board) {
  // The bridge must never be handed a slot the driver has not filled; without a table there is
  // nothing it could read.
  if (!board->CodeTable) return;
  for (ULONG slot = 0; slot < CODE_TABLE_SLOTS; ++slot) board->CodeTable->StatCom[slot] = STAT_COM_UNUSED;
}

// Bits outside the mask are ignored. In the low 20 bits each mask equals its pattern, so one run
// proves just the bits it sets; the two patterns are complements there (0x5A5A5 and 0xA5A5A) and
// together prove that all 20 can hold a one.
bool SelfTestPattern(BoardExtension* board, ULONG pattern, ULONG mask) {
  Vexil_WriteReg(board, VEXIL_VFE_HCONFIG, pattern);
  return (Vexil_ReadReg(board, VEXIL_VFE_HCONFIG) & mask) == pattern;
}

bool SelfTest(BoardExtension* board) {
  return SelfTestPattern(board, VEXIL_SELFTEST_PATTERN1, VEXIL_SELFTEST_MASK1) &&
         SelfTestPattern(board, VEXIL_SELFTEST_PATTERN2, VEXIL_SELFTEST_MASK2);
}

// Variant set-up from the board id: the codec's guest id, or the bring-up's failure code.
ULONG SetupVariant(BoardExtension* board, UCHAR id, ULONG* codecGuest) {
  switch (id) {
    case VEXIL_ID_TARN_B8:
    case VEXIL_ID_TARN_D8:
    case VEXIL_ID_TARN_E8:
    case VEXIL_ID_TARN_F8:
      // The line directions are set before the levels, so that the reset pulse below reaches the
      // pins.
      Vexil_WriteReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_TARN);
      Vexil_WriteReg(board, VEXIL_GPIO, VEXIL_GPIO_TARN_IDLE);
      Waitms(VEXIL_TARN_RESET_SETTLE_MS);
      // The idle and reset words differ in bit 24 alone, which is low for the 100 ms hold. With
      // the settling time before it, this branch blocks for about 120 ms.
      Vexil_WriteReg(board, VEXIL_GPIO, VEXIL_GPIO_TARN_RESET);
      Waitms(VEXIL_TARN_RESET_HOLD_MS);
      Vexil_WriteReg(board, VEXIL_GPIO, VEXIL_GPIO_TARN_IDLE);
      *codecGuest = VEXIL_CODEC_GUEST_TARN;
      return VEXIL_INIT_DONE;
    case VEXIL_ID_RIMBLE_76:
    case VEXIL_ID_RIMBLE_7E:
      // Has to be done before a work path is set up, because IsRimble reads these bits to choose
      // the variant code.
      board->BoardFlags = (board->BoardFlags & ~LUMO_BOARD_VARIANT_MASK) | LUMO_BOARD_RIMBLE;
      Vexil_WriteReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_RIMBLE);
      Vexil_WriteReg(board, VEXIL_GPIO, VEXIL_GPIO_RIMBLE_IDLE);
      *codecGuest = VEXIL_CODEC_GUEST_RIMBLE;
      return VEXIL_INIT_DONE;
    case VEXIL_ID_NONE:
      return VEXIL_INIT_NO_BOARD;
    default:
      return VEXIL_INIT_FAILED;
  }
}

void WriteDefaults(BoardExtension* board, ULONG codecGuest) {
  Vexil_WriteReg(board, VEXIL_CODEC_GUEST_ID, codecGuest);
  Vexil_WriteReg(board, VEXIL_GUEST_TIMING, VEXIL_GUEST_TIMING_DEFAULT);
  Vexil_WriteReg(board, VEXIL_VFE_SCALER, VEXIL_SCALER_DEFAULT);
  Vexil_WriteReg(board, VEXIL_DISP_STRIDE, VEXIL_STRIDE_DEFAULT);
  Vexil_WriteReg(board, VEXIL_DISP_CONFIG, VEXIL_DISP_CONFIG_DEFAULT);
  Vexil_WriteReg(board, VEXIL_INT_CONTROL, 0);
  // The process is stopped before its mode and field order change; the write at the end then sets
  // the reset bit with code transfer and active still clear.
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, 0);
  Vexil_WriteReg(board, VEXIL_JPEG_MODE, VEXIL_JPEG_IDLE);
  board->JpegProcessActive = 0;
  Vexil_WriteReg(board, VEXIL_FIELD_PROCESS, VEXIL_FIELD_ODD_EVEN);
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, VEXIL_PROCESS_RESET);
}

// Vexil_ModifyReg takes the bits to clear first and the bits to set second.
void SetFlush(BoardExtension* board) { Vexil_ModifyReg(board, VEXIL_CODE_TRANSFER, 0, VEXIL_CODE_FIFO_FLUSH); }
void ClearFlush(BoardExtension* board) { Vexil_ModifyReg(board, VEXIL_CODE_TRANSFER, VEXIL_CODE_FIFO_FLUSH, 0); }

// Process reset, code transfer and active, each set on its own.
void StartProcess(BoardExtension* board) {
  Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, 0, VEXIL_PROCESS_RESET);
  Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, 0, VEXIL_PROCESS_CODE_TRANSFER);
  Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, 0, VEXIL_PROCESS_ACTIVE);
}

// The codec modes' line length in whole blocks: 8 pixels for one component (sampling word 1),
// else 16 (the chroma is subsampled across two blocks).
ULONGLONG AlignedWidth(const LumoModeParams* params) {
  // Rounds up to a multiple of a + 1: a width of 360 stays 360 for grey and becomes 368 otherwise.
  // The 64-bit arithmetic keeps a width near the 32-bit limit from wrapping to a small one.
  const ULONGLONG a = params->ColorSpace == LUMO_COLORSPACE_GREY ? 7 : 15;
  return (static_cast<ULONGLONG>(params->Width) + a) & ~a;
}

bool FitsFields(std::initializer_list<ULONGLONG> values) {
  for (ULONGLONG v : values)
    if (v > VEXIL_FIELD_LIMIT) return false;
  return true;
}

// Register values of the compression path; false when the picture cannot be programmed.
bool CompressTiming(BoardExtension* board, const LumoModeParams* params, ULONG halfHeight, VexilSyncTiming* t) {
  // On the Tarn variant a 720x576 colour picture with halfHeight gives H = Ha = 288, lines = 597,
  // syncStart = 728 and linePixels = 744. The registers become VSync 0x60255, VActive 0x10120,
  // HSync 0x02D802E8 and HActive 0x102D0.
  const ULONGLONG W = params->Width;
  const ULONGLONG H = halfHeight ? params->Height / 2 : params->Height;
  const ULONGLONG Ha = (H + 7) & ~7ull;
  const ULONGLONG Wa = AlignedWidth(params);
  const ULONGLONG lines = 2 * Ha + 21;
  const bool rimble = IsRimble(board);
  const ULONGLONG syncStart = rimble ? Wa + 38 : Wa + 8;
  const ULONGLONG linePixels = rimble ? Wa + 40 : Wa + 24;
  // Must precede the casts and shifts below: a larger value would run into the upper half of its
  // register or lose bits. The active height is the rounded one, while the active width stays as
  // given.
  if (!FitsFields({W, Ha, lines, syncStart, linePixels})) return false;
  t->VSync = 0x60000 | static_cast<ULONG>(lines);
  t->VActive = (rimble ? 0x30000 : 0x10000) | static_cast<ULONG>(Ha);
  t->HSync = static_cast<ULONG>(syncStart) << 16 | static_cast<ULONG>(linePixels);
  t->HActive = 0x10000 | static_cast<ULONG>(W);
  return true;
}

// Register values of the decompression path; false when the picture cannot be programmed.
bool DecompressTiming(BoardExtension* board, const LumoModeParams* params, VexilSyncTiming* t) {
  const ULONGLONG W = params->Width;
  // One field of a both-fields picture is decoded at a time.
  const ULONGLONG H = params->Fields == 0 ? params->Height / 2 : params->Height;
  const ULONGLONG Wa = AlignedWidth(params);
  // The line count is taken to 16 bits; a height beyond them would wrap.
  if (H + 7 > VEXIL_FIELD_LIMIT) return false;
  // The height is rounded up to whole blocks, doubled for two fields and given 9 more lines: 288
  // gives 585. VActive below takes the height without the rounding.
  const ULONGLONG Hv = ((H + 7) & 0xFFF8) * 2 + 9;
  const bool rimble = IsRimble(board);
  const ULONGLONG syncStart = rimble ? Wa + 60 : Wa + 20;
  const ULONGLONG linePixels = rimble ? Wa + 62 : Wa + 22;
  if (!FitsFields({W, H, Hv, syncStart, linePixels})) return false;
  t->VSync = 0x20000 | static_cast<ULONG>(Hv);
  // Wa is a multiple of 8, so the limit means a rounded width of at most 448; wider Rimble
  // pictures use the same start value as Tarn.
  t->VActive = (rimble && Wa < 449 ? 0x30000 : 0x20000) | static_cast<ULONG>(H);
  t->HSync = static_cast<ULONG>(syncStart) << 16 | static_cast<ULONG>(linePixels);
  t->HActive = 0x140000 | static_cast<ULONG>(W);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bring-up and teardown
// ---------------------------------------------------------------------------------------------

ULONG Vexil_Init(BoardExtension* board, ULONG /*unused*/) {
  board->OverlayDisplay = 0;
  OverlayForget(board);  // the self-test and the defaults overwrite the front end
  board->JpegProcessActive = 0;
  Vexil_WriteReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_POWER_DOWN);
  // The run value makes every GPIO line an input, which the board id read below depends on;
  // SetupVariant turns lines into outputs afterwards.
  Vexil_WriteReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_RUN);
  Vexil_WriteReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_RUN);

  if (!SelfTest(board)) return VEXIL_INIT_FAILED;
  // Removes the last test pattern from the front end. When the self-test fails, the pattern stays
  // in the register.
  Vexil_WriteReg(board, VEXIL_VFE_HCONFIG, 0);

  const UCHAR id = static_cast<UCHAR>(Vexil_ReadReg(board, VEXIL_GPIO) >> VEXIL_GPIO_SHIFT);
  ULONG codecGuest = 0;
  const ULONG variant = SetupVariant(board, id, &codecGuest);
  if (variant != VEXIL_INIT_DONE) return variant;

  WriteDefaults(board, codecGuest);
  // The slots are marked before the bridge learns the table's address, so it cannot fetch stale
  // entries. Without a table the base register is left alone.
  SetAllSlotsUnused(board);
  if (board->CodeTable)
    Vexil_WriteReg(board, VEXIL_CODE_BASE,
                   board->CodeTable->PhysicalAddress.LowPart + offsetof(LumoCodeTable, StatCom));
  return VEXIL_INIT_DONE;
}

void Vexil_Deinit(BoardExtension* board) {
  // The process stops first and the power-down comes last, after the codec clock is off.
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, 0);
  Vexil_Set050Clock(board, FALSE);
  Vexil_PowerDownBoard(board);
}

void Vexil_PowerDownBoard(BoardExtension* board) {
  Vexil_WriteReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_POWER_DOWN);
}

void Vexil_InitForMSE3000(BoardExtension* board) { Vexil_ModifyReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_MSE3000_OFF, 0); }

// ---------------------------------------------------------------------------------------------
// Set-ups
// ---------------------------------------------------------------------------------------------

ULONG Vexil_SetupCapture(BoardExtension* board, const LumoModeParams* params, const DWORD* standard) {
  // A refused path returns before the process, the FIFO and the slots are touched here.
  if (!Vexil_SetupWorkPath(board, params, standard, VEXIL_PATH_CAPTURE)) return 0;
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, 0);
  SetFlush(board);
  const DWORD fields = params->Fields;
  // Selections 0 and 3 capture a frame, 1 and 2 a single field, for which the idle value doubles
  // as the mode. The field-order bit is set for 0 and 1, so selection 2 gets the idle mode with
  // the bit clear.
  Vexil_WriteReg(board, VEXIL_JPEG_MODE, BothFields(fields) ? VEXIL_JPEG_CAPTURE_FRAME : VEXIL_JPEG_IDLE);
  Vexil_WriteReg(board, VEXIL_FIELD_PROCESS, fields == 0 || fields == 1 ? VEXIL_FIELD_ODD_EVEN : 0);
  board->JpegProcessActive = 0;
  Vexil_WriteReg(board, VEXIL_CODE_FIFO_THRESHOLD, board->CapFifoThreshold);
  ClearFlush(board);
  SetAllSlotsUnused(board);
  return 1;
}

ULONG Vexil_SetupPlay(BoardExtension* board, const LumoModeParams* params, const DWORD* standard) {
  const DWORD fields = params->Fields;
  Vexil_WriteReg(board, VEXIL_JPEG_MODE, BothFields(fields) ? VEXIL_JPEG_PLAY_FRAME : VEXIL_JPEG_PLAY_FIELD);
  // Playback takes the fields in the other order than capture.
  Vexil_WriteReg(board, VEXIL_FIELD_PROCESS, fields == 2 || fields == 3 ? VEXIL_FIELD_ODD_EVEN : 0);
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, 0);
  SetFlush(board);
  // A refusal does not cut the sequence short: the threshold is still written, the flush released
  // and the slots marked before the result is returned. An early return here would leave the FIFO
  // in flush.
  const ULONG result =
      IsRimble(board) ? Vexil_SetupPlay_Rimble(board, params, standard) : Vexil_SetupPlay_Tarn(board, params, standard);
  Vexil_WriteReg(board, VEXIL_CODE_FIFO_THRESHOLD, board->PlayFifoThreshold);
  ClearFlush(board);
  SetAllSlotsUnused(board);
  return result;
}

ULONG Vexil_SetupCompress(BoardExtension* board, const LumoModeParams* params, ULONG halfHeight) {
  VexilSyncTiming timing{};
  // The timing is worked out before the first register write, so a picture that cannot be
  // programmed leaves the bridge as it was.
  if (!CompressTiming(board, params, halfHeight, &timing)) return 0;
  if (!Vexil_SetupWorkPath(board, params, nullptr, VEXIL_PATH_COMPRESS)) return 0;
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, 0);
  SetFlush(board);
  // Frame mode needs both field selection 0 and the Tarn variant; Rimble compresses by field
  // whatever the selection.
  Vexil_WriteReg(board, VEXIL_JPEG_MODE,
                 IsRimble(board) || params->Fields != 0 ? VEXIL_JPEG_COMPRESS_FIELD : VEXIL_JPEG_COMPRESS_FRAME);
  board->JpegProcessActive = 0;
  Vexil_WriteReg(board, VEXIL_FIELD_PROCESS, VEXIL_FIELD_ODD_EVEN);
  Vexil_WriteReg(board, VEXIL_CODE_FIFO_THRESHOLD, VEXIL_THRESHOLD_COMPRESS);
  // Written while the process is stopped and the FIFO still in flush, so no code passes through
  // under half-changed timing.
  Vexil_WriteSyncTiming(board, timing);
  ClearFlush(board);
  SetAllSlotsUnused(board);
  return 1;
}

ULONG Vexil_SetupDecompress(BoardExtension* board, const LumoModeParams* params, ULONG /*unused*/) {
  VexilSyncTiming timing{};
  if (!DecompressTiming(board, params, &timing)) return 0;
  if (!Vexil_SetupWorkPath(board, params, nullptr, VEXIL_PATH_DECOMPRESS)) return 0;
  Vexil_WriteReg(board, VEXIL_JPEG_PROCESS, 0);
  SetFlush(board);
  // Unlike compression, the choice rests on the field selection alone, for both variants.
  Vexil_WriteReg(board, VEXIL_JPEG_MODE,
                 params->Fields != 0 ? VEXIL_JPEG_DECOMPRESS_FIELD : VEXIL_JPEG_DECOMPRESS_FRAME);
  board->JpegProcessActive = 0;
  Vexil_WriteReg(board, VEXIL_FIELD_PROCESS, 0);
  Vexil_WriteReg(board, VEXIL_CODE_FIFO_THRESHOLD, VEXIL_THRESHOLD_DECOMPRESS);
  Vexil_WriteSyncTiming(board, timing);
  ClearFlush(board);
  SetAllSlotsUnused(board);
  return 1;
}

ULONG Vexil_SetupWorkPath(BoardExtension* board, const LumoModeParams* params, const DWORD* standard,
                          ULONG workPath) {
  return IsRimble(board) ? Vexil_SetupWorkPath_Rimble(board, params, standard, workPath)
                         : Vexil_SetupWorkPath_Tarn(board, params, standard, workPath);
}

// ---------------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------------

ULONG Vexil_StartCapture(BoardExtension* board) {
  StartProcess(board);
  CoderStart(board);
  // The flag goes up before the go bit, so it is already set when the codec may begin to run.
  board->JpegProcessActive = 1;
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, 0, VEXIL_JPEG_GO_ENABLE);
  Z016_Go(board);
  return 1;
}

void Vexil_StartPlay(BoardExtension* board) {
  // Tarn needs Z016_Go and the codec page write ahead of the process, whereas capture calls
  // Z016_Go last. Rimble skips both.
  if (!IsRimble(board)) {
    Z016_Go(board);
    Vexil_WriteGuest(board, VEXIL_GUEST_CODEC_PAGE, 0, 0);
  }
  StartProcess(board);
  board->JpegProcessActive = 1;
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, 0, VEXIL_JPEG_GO_ENABLE);
}

// Sets neither JpegProcessActive nor the go bit, unlike capture and playback.
void Vexil_StartDecompress(BoardExtension* board) {
  Z016_Go(board);
  StartProcess(board);
  CoderStart(board);
}

void Vexil_Stop(BoardExtension* board, ULONG fullStop) {
  // Done first, while the process still runs, because the overlay is switched off at a field
  // boundary.
  if (fullStop) OverlayEnable(board, FALSE, TRUE);
  // Code transfer ends before the codec is reset below. The go bit is then cleared with the rest
  // of the mode unchanged, and the idle value follows as a separate write.
  Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, VEXIL_PROCESS_STOP_BITS, 0);
  Vexil_ModifyReg(board, VEXIL_JPEG_MODE, VEXIL_JPEG_GO_ENABLE, 0);
  Vexil_WriteReg(board, VEXIL_JPEG_MODE, VEXIL_JPEG_IDLE);
  Vexil_ResetCodec(board);
  board->JpegProcessActive = 0;
  board->HardwareRunning = 0;
  // Sleep comes after the reset. A stop without fullStop leaves the codec awake and the overlay as
  // it is.
  if (fullStop) Vexil_CoderSleep(board, TRUE);
}

// The second variant's bitmap writer does nothing: nothing is transferred.
ULONG Vexil_WriteDIB(BoardExtension* board, const UCHAR* bitmap, ULONG buffer, ULONG secondField) {
  // The result counts lines not transferred, so the whole height is reported: 576 lines with
  // FieldPair set give 288.
  if (IsRimble(board)) return board->FieldPair ? board->ImageHeight / 2 : board->ImageHeight;
  return Vexil_WriteDIB_Tarn(board, bitmap, buffer, secondField);
}

ULONG Vexil_HardwareRunning(BoardExtension* board) { return board->HardwareRunning; }

// ---------------------------------------------------------------------------------------------
// Field waits
// ---------------------------------------------------------------------------------------------

ULONG Vexil_WaitBeginField(BoardExtension* board, ULONG edge) {
  return IsRimble(board) ? Vexil_WaitBeginField_Rimble(board, edge) : Vexil_WaitBeginField_Tarn(board, edge);
}

ULONG Vexil_WaitSequence(BoardExtension* board, VexilSignalRead read, const LONG* sequence, ULONG length) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart + VEXIL_FIELD_WAIT;
  ULONG next = 0;
  // Polls without sleeping, and one read advances by at most one step. The deadline is tested
  // before each read, and a length of 0 succeeds at once. A read of -1 matches neither 0 nor 1, so
  // it just costs another pass.
  while (next < length) {
    KeQuerySystemTime(&now);
    if (now.QuadPart >= deadline) return 0;
    if (read(board) == sequence[next]) ++next;
  }
  return 1;
}

// The opposite level has to be seen first, so a signal already high does not count as rising:
// reads of 1, 1, 0, 0, 1 succeed at the fifth.
ULONG Vexil_WaitEdge(BoardExtension* board, VexilSignalRead read, bool rising) {
  static constexpr LONG kRising[] = {0, 1};
  static constexpr LONG kFalling[] = {1, 0};
  return Vexil_WaitSequence(board, read, rising ? kRising : kFalling, 2);
}

// ---------------------------------------------------------------------------------------------
// Shared by the variant modules
// ---------------------------------------------------------------------------------------------

void Vexil_SetFrontEndSync(BoardExtension* board, ULONG workPath, bool polarity) {
  switch (workPath) {
    case VEXIL_PATH_CAPTURE:
    case VEXIL_PATH_CAPTURE_ALT:
    case VEXIL_PATH_PLAY:
    case VEXIL_PATH_COMPRESS:
    case VEXIL_PATH_DECOMPRESS:
      break;
    default:
      return;
  }
  // One of the two masks holds the polarity bit and the other is 0, so the same pair serves both
  // registers and leaves their other bits alone.
  const ULONG clear = polarity ? 0 : VEXIL_VFE_SYNC_POLARITY;
  const ULONG set = polarity ? VEXIL_VFE_SYNC_POLARITY : 0;
  Vexil_ModifyReg(board, VEXIL_VFE_HCONFIG, clear, set);
  Vexil_ModifyReg(board, VEXIL_VFE_VCONFIG, clear, set);
  // The codec paths keep whatever pixel format the front end has.
  if (workPath == VEXIL_PATH_CAPTURE || workPath == VEXIL_PATH_CAPTURE_ALT)
    Vexil_ModifyReg(board, VEXIL_VFE_SCALER, VEXIL_VFE_PIXEL_FORMAT, VEXIL_VFE_PIXEL_CAPTURE);
  else if (workPath == VEXIL_PATH_PLAY)
    Vexil_ModifyReg(board, VEXIL_VFE_SCALER, VEXIL_VFE_PIXEL_FORMAT, 0);
}

void Vexil_WriteSyncTiming(BoardExtension* board, const VexilSyncTiming& timing) {
  board->JpegProcessActive = 0;
  Vexil_WriteReg(board, VEXIL_VSYNC_PARAMS, timing.VSync);
  Vexil_WriteReg(board, VEXIL_FIELD_VACTIVE, timing.VActive);
  Vexil_WriteReg(board, VEXIL_HSYNC_PARAMS, timing.HSync);
  Vexil_WriteReg(board, VEXIL_FIELD_HACTIVE, timing.HActive);
}

bool Vexil_Output720(const LumoModeParams* params) { return (params->VideoOutFlags & LUMO_VOUT_FLAG_720) != 0; }
