/*
 * Decompresses motion-JPEG code into a caller's bitmap and steers the quality of compression
 * towards a target size. A picture is decoded in strips: each one sets the codec up afresh, lands
 * in scratch space inside the video DMA area and is then copied into the bottom-up bitmap. The
 * quality search is called after each compression and keeps its state in the board, so its first
 * pass must be flagged to clear the limits of an earlier search.
 */
#include "decomp.h"

#include "CodeTable.h"
#include "Kernel/KeClock.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "dib.h"
#include "z36016.h"
#include "z36050.h"

namespace {

constexpr ULONG kTargetPercent = 95;  // a result within 95-100 % of the target is kept

// One strip of `lines` lines from `firstLine` on into the scratch area.
bool DecodeStrip(BoardExtension* board, ULONG scratchPhysical, ULONG source, ULONG firstLine, ULONG lines) {
  // The set-up is repeated for each strip, before its scratch address and line range are
  // programmed. The bridge gets the code buffer before the decompression starts, and the strip is
  // stopped only after its frame grab has ended.
  if (!prepareFastDecomp(board)) return false;
  if (Vexil_SetupMasterDIB(board, scratchPhysical) != 0) return false;
  if (Vexil_SetupMasterStrip(board, firstLine, lines) != 0) return false;
  HandToBridge(board, source);
  Vexil_StartDecompress(board);
  if (WaitForSnapshot(board) != 0) return false;
  ULONG status = 0;
  Vexil_CoderReport(board, &status);
  Vexil_StopStrip(board);
  return true;
}

// The step of a first pass, by how far the size is from the target.
LONG FirstStep(ULONG size, ULONG target) {
  if (size == 0) return DECOMP_EMPTY_STEP;
  const ULONG deviation = static_cast<ULONG>((static_cast<ULONGLONG>(size > target ? size - target : target - size) * 100) / target);
  LONG step = 1024;
  if (deviation < 26)
    step = 64;
  else if (deviation < 51)
    step = 128;
  else if (deviation < 76)
    step = 256;
  return size <= target ? step : -step;
}

}  // namespace

void HandToBridge(BoardExtension* board, ULONG buffer) {
  LumoCodeTable* table = board->CodeTable;
  table->StatCom[0] = static_cast<ULONG>(table->FragmentAddress[buffer]);
  for (ULONG s = 1; s < CODE_TABLE_SLOTS; ++s) table->StatCom[s] = STAT_COM_UNUSED;
}

ULONG prepareFastDecomp(BoardExtension* board) {
  const LumoModeParams* copy = &board->CodecParams;
  if (!Vexil_SetupDecompress(board, copy, 0)) return 0;
  if (!CoderCfg(board, copy, LUMO_MODE_DECOMPRESS)) return 0;
  return Z016_SetupFastDecomp(board, copy) ? 1 : 0;
}

ULONG WaitForSnapshot(BoardExtension* board) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart + DECOMP_SNAPSHOT_WAIT;
  while (Vexil_ReadReg(board, VEXIL_DISP_STRIDE) & VEXIL_STRIDE_FRAME_GRAB) {
    KeQuerySystemTime(&now);
    // The deadline is tested only after the bit was read as set, so a grab that has finished
    // counts as done however late it is seen.
    if (now.QuadPart >= deadline) return 1;
  }
  return 0;
}

ULONG doFastDecompress(BoardExtension* board, PUCHAR bitmap, ULONG scratch, ULONG scratchCount, ULONG source,
                       ULONG strips, ULONG linesPerStrip, ULONG firstField) {
  (void)scratchCount;  // the strip size already fits it
  const bool pair = board->FieldPair != 0;
  const ULONG stride = board->BitmapStride;
  const ULONG destinationStride = pair ? 2 * stride : stride;
  const ULONG lines = pair ? board->WindowHeight / 2 : board->WindowHeight;
  const ULONG lineBytes = board->WindowWidth * board->BitmapDepth / 8;
  const ULONG top = board->WindowHeight - (pair && !firstField ? 2 : 1);
  PUCHAR destination = bitmap + static_cast<ULONG_PTR>(top) * stride;
  const ULONG scratchPhysical = board->VideoDma.PhysicalAddress.LowPart + scratch * board->VideoDma.BufferSize;
  const PUCHAR scratchArea = static_cast<PUCHAR>(board->VideoDma.KernelAddress) + scratch * board->VideoDma.BufferSize;

  ULONG done = 0;
  for (ULONG s = 0; s < strips && done < lines; ++s) {
    // The last strip takes what is left: 240 lines at 100 per strip give 100, 100 and 40.
    const ULONG n = lines - done < linesPerStrip ? lines - done : linesPerStrip;
    if (!DecodeStrip(board, scratchPhysical, source, done, n)) return 1;
    MemCpy32(destination, scratchArea, lineBytes, destinationStride, n);
    done += n;
    // MemCpy32 moves only its own copy of the pointer, so the same rounded stride is applied here
    // for the n lines written.
    if (done < lines) destination -= static_cast<ULONG_PTR>(n) * (destinationStride & ~3u);
  }
  return done == lines ? 0 : 1;
}

ULONG AdjustScaling(BoardExtension* board, ULONG size, ULONG firstPass) {
  LumoModeParams& copy = board->CodecParams;
  const ULONG target = copy.MaxFrameBytes ? copy.MaxFrameBytes : board->VideoBufferSize / 10 * 9;
  if (static_cast<ULONGLONG>(target) * kTargetPercent / 100 <= size && size <= target) return 0;
  // With a defaulted target the first result is kept, whatever its size.
  if (board->TargetDefaulted || target == 0) return 0;

  const LONG quality = static_cast<LONG>(copy.Quality);
  LONG step = board->QualityStep;
  if (firstPass) {
    board->QualityTooSmall = board->QualityTooLarge = DECOMP_NO_QUALITY;
    step = FirstStep(size, target);
  } else if (size != 0 && size < target) {
    // The step halves when the direction turns or when it would land on a quality already known as
    // too large. From quality 500 a step of 128 gives 628; if that is too large, -64 gives 564; if
    // that is too small, the step becomes 32, below the minimum, and 564 stays.
    if (step < 0)
      step = -step / 2;
    else if (quality + step == board->QualityTooLarge)
      step /= 2;
    if (step < DECOMP_SMALLEST_STEP) return 0;
  } else {
    // Empty results come here with the oversized ones, so they lower the quality too.
    if (step > 0)
      step = -step / 2;
    else if (quality + step == board->QualityTooSmall)
      step /= 2;
  }

  LONG next;
  if (step >= 0) {
    board->QualityTooSmall = quality;
    if (quality >= static_cast<LONG>(board->MaxQuality)) return 0;
    next = quality + step;
    if (next > static_cast<LONG>(board->MaxQuality)) next = static_cast<LONG>(board->MaxQuality);
  } else {
    board->QualityTooLarge = quality;
    if (quality == 0) return 0;
    if (step > -DECOMP_SMALLEST_STEP) step = -DECOMP_SMALLEST_STEP;
    next = quality + step;
    if (next < 0) next = 0;
  }
  copy.Quality = static_cast<DWORD>(next);
  board->QualityStep = step;
  return 1;
}
