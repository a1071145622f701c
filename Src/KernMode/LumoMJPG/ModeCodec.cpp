#include "ModeCodec.h"

#include "CodeTable.h"
#include "Kernel/KeClock.h"
#include "Vexil.h"
#include "decomp.h"
#include "dib.h"
#include "overlay.h"
#include "z36016.h"
#include "z36050.h"

namespace {

constexpr DWORD kBufferTargetTenths = 9;  // a missing maximum frame size: 9/10 of a buffer
constexpr ULONG kSecondFieldBuffers = 3;  // buffers 0-2 may have their second field in the next

void ClearCodecBuffers(BoardExtension* board) {
  LumoCodeTable* table = board->CodeTable;
  if (board->VideoHeaders)
    for (ULONG i = 0; i < board->VideoDma.Count; ++i) board->VideoHeaders[i].State = LUMO_BUFFER_FREE;
  if (!table) return;
  for (ULONG& owned : table->HardwareOwned) owned = 0;
  for (ULONG& slot : table->SlotBuffer) slot = CODE_TABLE_NO_BUFFER;
}

void ClearStreamFlags(BoardExtension* board) {
  board->RunState = LUMO_RUN_READY;
  board->CountingHeld = board->CaptureStopRequest = board->RepeatEachBuffer = 0;
  board->AudioRunning = board->PlayRequest = board->DroppedFrames = 0;
}

void TakeBitmapGeometry(BoardExtension* board, const LumoModeParams* params, ULONG windowWidth, ULONG windowHeight) {
  board->ImageWidth = params->Width;
  board->ImageHeight = params->Height;
  board->WindowWidth = windowWidth;
  board->WindowHeight = board->SetupWindowHeight = windowHeight;
  // No stride: packed lines of whole 32-bit words.
  const ULONG lineBytes = static_cast<ULONG>((static_cast<ULONGLONG>(windowWidth) * board->BitmapDepth / 8 + 3) / 4 * 4);
  board->BitmapStride = board->SetupStride = params->XSize ? params->XSize : lineBytes;
  board->FieldStrideDoubled = board->FieldRepeat = 0;
}

NTSTATUS SetupFailed(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PULONG_PTR information) {
  board->HardwareRunning = 0;
  board->RunState = board->Mode = LUMO_MODE_NONE;
  board->Audio.Mode = LUMO_MODE_NONE;
  board->Audio.State = board->AudioStateAtSetup = LUMO_AUDIO_NONE;
  LumoWriteResult(*params, result, LUMO_FAILED_COMPRESSION, information);
  return STATUS_UNSUCCESSFUL;
}

bool ProgramCompression(BoardExtension* board) {
  const LumoModeParams* copy = &board->CodecParams;
  if (!Vexil_SetupCompress(board, copy, board->FieldPair)) return false;
  if (!CoderCfg(board, copy, LUMO_MODE_COMPRESS)) return false;
  return Z016_SetupCompress(board, copy) != 0;
}

NTSTATUS CompressInit(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PULONG_PTR information) {
  board->Mode = board->ModeAtSetup = LUMO_MODE_COMPRESS;
  ClearCodecBuffers(board);
  // 16-bit bitmaps are not compressed.
  if (params->DataFormat == 2)
    board->BitmapDepth = 24;
  else if (params->DataFormat == 3)
    board->BitmapDepth = 32;
  else
    return SetupFailed(board, params, result, information);
  board->TargetDefaulted = params->MaxFrameBytes == 0 || params->MaxFrameBytes > board->VideoBufferSize;
  if (board->TargetDefaulted) params->MaxFrameBytes = board->VideoBufferSize / 10 * kBufferTargetTenths;
  if (params->Quality > MODECODEC_QUALITY_MAX) return SetupFailed(board, params, result, information);
  board->CodecParams = *params;
  board->MaxQuality = params->Quality;
  board->FieldPair = params->Fields == 0;
  TakeBitmapGeometry(board, params, params->Width, params->Height);
  if (!ProgramCompression(board)) return SetupFailed(board, params, result, information);
  OverlayEnable(board, FALSE, FALSE);
  ClearStreamFlags(board);
  LumoWriteResult(*params, result, 0, information);
  return STATUS_SUCCESS;
}

NTSTATUS DecompressInit(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PULONG_PTR information) {
  board->Mode = board->ModeAtSetup = LUMO_MODE_DECOMPRESS;
  ClearCodecBuffers(board);
  switch (params->DataFormat) {
    case 1: board->BitmapDepth = 16; break;
    case 2: board->BitmapDepth = 24; break;
    case 3: board->BitmapDepth = 32; break;
    default: return SetupFailed(board, params, result, information);
  }
  board->FieldPair = params->FieldMode != 1;
  if (board->FieldPair && params->Fields != 0) return STATUS_UNSUCCESSFUL;
  TakeBitmapGeometry(board, params, params->WindowWidth, params->WindowHeight);
  // The codec decodes whole pictures; the window is the part of the bitmap written.
  params->WindowWidth = params->Width;
  params->WindowHeight = params->Height;
  board->CodecParams = *params;
  ClearStreamFlags(board);
  LumoWriteResult(*params, result, 0, information);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The bitmap of a picture request
// ---------------------------------------------------------------------------------------------

// The bitmap's system address when the descriptor holds every byte a picture of `lines` lines
// of `lineBytes` at `stride` touches; else null.
PUCHAR BitmapFor(PIRP irp, ULONG lineBytes, ULONG stride, ULONG lines, ULONG leastLines) {
  PMDL mdl = irp->MdlAddress;
  if (!mdl || lineBytes == 0 || lines < leastLines || stride < lineBytes) return nullptr;
  const ULONGLONG touched = static_cast<ULONGLONG>(lines - 1) * stride + lineBytes;
  if (touched > MmGetMdlByteCount(mdl)) return nullptr;
  return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
}

ULONG FirstFree(BoardExtension* board) {
  for (ULONG i = 0; i < board->VideoDma.Count; ++i)
    if (board->VideoHeaders[i].State == LUMO_BUFFER_FREE) return i;
  return CODE_TABLE_NO_BUFFER;
}

void ClearHardwareOwned(BoardExtension* board) {
  if (board->CodeTable)
    for (ULONG& owned : board->CodeTable->HardwareOwned) owned = 0;
}

// ---------------------------------------------------------------------------------------------
// Compressing one picture
// ---------------------------------------------------------------------------------------------

// The code's length once the bridge reports it, within MODECODEC_COMPRESS_WAIT; 0 when it does not.
ULONG WaitForCode(BoardExtension* board) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart + MODECODEC_COMPRESS_WAIT;
  // The bridge writes the entry by DMA.
  ULONG* report = &board->CodeTable->StatCom[0];
  while (!(__atomic_load_n(report, __ATOMIC_ACQUIRE) & STAT_COM_DRIVER_OWNED)) {
    KeQuerySystemTime(&now);
    if (now.QuadPart >= deadline) break;
  }
  const ULONG value = __atomic_load_n(report, __ATOMIC_ACQUIRE);
  return (value & STAT_COM_DRIVER_OWNED) ? (value >> STAT_COM_LENGTH_SHIFT) & STAT_COM_LENGTH_MASK : 0;
}

NTSTATUS CompressFrame(BoardExtension* board, PIRP irp) {
  ULONG target = CODE_TABLE_NO_BUFFER;
  for (ULONG i = 0; i < board->VideoDma.Count && target == CODE_TABLE_NO_BUFFER; ++i) {
    if (board->CodeTable) board->CodeTable->HardwareOwned[i] = 0;
    if (board->VideoHeaders[i].State == LUMO_BUFFER_FREE) target = i;
  }
  if (target == CODE_TABLE_NO_BUFFER) return STATUS_INVALID_PARAMETER;
  const ULONG lineBytes = board->ImageWidth * board->BitmapDepth / 8;
  const PUCHAR bitmap = BitmapFor(irp, lineBytes, board->BitmapStride, board->ImageHeight, board->FieldPair ? 2 : 1);
  if (!bitmap) return STATUS_INVALID_PARAMETER;

  if (board->RunState == LUMO_RUN_STOPPED && !ProgramCompression(board)) return STATUS_UNSUCCESSFUL;
  board->RunState = LUMO_RUN_STOPPED;
  HandToBridge(board, target);
  bool transferred = Vexil_WriteDIB(board, bitmap, target, FALSE) == 0;
  for (ULONG pass = 0; transferred; ++pass) {
    if (board->FieldPair && Vexil_WriteDIB(board, bitmap, target, TRUE) != 0) break;
    const ULONG size = WaitForCode(board);
    Vexil_Stop(board, 1);
    LumoBufferHeader& h = board->VideoHeaders[target];
    h.Length = size;
    if (!AdjustScaling(board, size, pass == 0)) {
      if (size == 0) return STATUS_UNSUCCESSFUL;
      h.Stamp = board->CodecParams.Quality;
      __atomic_store_n(&h.State, LUMO_BUFFER_FILLED, __ATOMIC_RELEASE);
      return STATUS_SUCCESS;
    }
    // The new quality is in the copy.
    if (!ProgramCompression(board)) break;
    HandToBridge(board, target);
    transferred = Vexil_WriteDIB(board, bitmap, target, FALSE) == 0;
  }
  Vexil_Stop(board, 1);
  return STATUS_UNSUCCESSFUL;
}

// ---------------------------------------------------------------------------------------------
// Decompressing one picture
// ---------------------------------------------------------------------------------------------

struct Decoding {
  ULONG Source;
  ULONG SecondBuffer;  // the buffer holding the source's second field, or CODE_TABLE_NO_BUFFER
  ULONG Scratch;
  ULONG ScratchCount;
  ULONG Strips;
  ULONG LinesPerStrip;
  ULONG SecondOffset;  // where the second field begins in the source, 0 none
  ULONG End;           // the end of the first field's code
};

// The first free buffer starts the scratch space and the first filled one is the source.
bool FindBuffers(BoardExtension* board, Decoding* d) {
  d->Scratch = FirstFree(board);
  d->Source = CODE_TABLE_NO_BUFFER;
  for (ULONG i = 0; i < board->VideoDma.Count && d->Source == CODE_TABLE_NO_BUFFER; ++i)
    if (board->VideoHeaders[i].State != LUMO_BUFFER_FREE) d->Source = i;
  ClearHardwareOwned(board);
  return d->Scratch != CODE_TABLE_NO_BUFFER && d->Source != CODE_TABLE_NO_BUFFER;
}

// Only the run of free buffers from the scratch start: a filled buffer after it is never
// written over by the strips.
ULONG ScratchRun(BoardExtension* board, ULONG start) {
  ULONG n = 0;
  while (start + n < board->VideoDma.Count && board->VideoHeaders[start + n].State == LUMO_BUFFER_FREE) ++n;
  return n;
}

// The scratch buffers stay reserved; user mode gives them back.
void ReserveScratch(BoardExtension* board, const Decoding& d) {
  for (ULONG i = 0; i < d.ScratchCount; ++i) board->VideoHeaders[d.Scratch + i].State = LUMO_BUFFER_FILLED;
}

// A bitmap taller than one coded picture: a field selection of 0 decodes the picture twice
// into alternate lines; any other doubles the stride and halves the window, for good.
void FitWindowToPicture(BoardExtension* board, bool* repeatThisTime) {
  *repeatThisTime = false;
  if (board->FieldPair) return;
  const LumoModeParams& copy = board->CodecParams;
  const ULONG coded = copy.Fields == 0 ? copy.Height / 2 : copy.Height;
  if (board->WindowHeight <= coded) return;
  if (copy.Fields != 0) {
    board->FieldStrideDoubled = 1;
    board->BitmapStride *= 2;
    board->WindowHeight /= 2;
  } else {
    board->FieldPair = 1;
    board->FieldRepeat = 1;
  }
  *repeatThisTime = true;
}

NTSTATUS ScanSource(BoardExtension* board, Decoding* d, bool scanFields) {
  const ULONG size = board->VideoBufferSize;
  const PUCHAR code = static_cast<PUCHAR>(board->VideoDma.KernelAddress) + d->Source * size;
  const ULONG length = board->VideoHeaders[d->Source].Length;
  d->SecondOffset = 0;
  d->End = (length >= 1 && length <= size) ? SearchEndOfFrame(code, length)
                                           : SearchEndOfFrameTD(code, size, board->CodecParams.Fields == 0);
  if (d->End == 0 || d->End > size) return STATUS_UNSUCCESSFUL;
  if (!scanFields) return STATUS_SUCCESS;
  const ULONG header = ScanHeaderLength(code, d->End);
  if (header == 0) return STATUS_INVALID_PARAMETER;
  // The second field begins at its FF D8; the search answers the D8.
  if (const ULONG at = Search2ndField(code + header, d->End - header)) d->SecondOffset = header + at - 1;
  return STATUS_SUCCESS;
}

// The second pass of a field pair: the second-field buffer, the second field moved to the
// start of the source, or the same picture again.
NTSTATUS SecondPass(BoardExtension* board, PUCHAR bitmap, Decoding* d, bool sameAgain) {
  ULONG source = d->Source;
  if (!sameAgain && d->SecondBuffer != CODE_TABLE_NO_BUFFER) {
    source = d->SecondBuffer;
  } else if (!sameAgain && d->SecondOffset) {
    const PUCHAR code = static_cast<PUCHAR>(board->VideoDma.KernelAddress) + d->Source * board->VideoBufferSize;
    const ULONG moved = d->End - d->SecondOffset;
    MemCpy32B(code, code + d->SecondOffset, moved);
    DamageEndCode(code, moved);
  }
  return doFastDecompress(board, bitmap, d->Scratch, d->ScratchCount, source, d->Strips, d->LinesPerStrip, FALSE)
             ? STATUS_UNSUCCESSFUL
             : STATUS_SUCCESS;
}

NTSTATUS DecodePicture(BoardExtension* board, PUCHAR bitmap, Decoding* d, bool repeat) {
  // The codec stops after the first field.
  if (d->SecondBuffer == CODE_TABLE_NO_BUFFER) {
    const PUCHAR code = static_cast<PUCHAR>(board->VideoDma.KernelAddress) + d->Source * board->VideoBufferSize;
    DamageEndCode(code, d->SecondOffset ? d->SecondOffset : d->End);
  }
  OverlayEnable(board, FALSE, FALSE);
  board->RunState = LUMO_RUN_STOPPED;
  if (doFastDecompress(board, bitmap, d->Scratch, d->ScratchCount, d->Source, d->Strips, d->LinesPerStrip, TRUE))
    return STATUS_UNSUCCESSFUL;
  if (board->FieldPair) return SecondPass(board, bitmap, d, repeat);
  if (!board->FieldStrideDoubled) return STATUS_SUCCESS;
  // The other line set: one undoubled line further into the bitmap (the picture's odd lines).
  return doFastDecompress(board, bitmap + board->BitmapStride / 2, d->Scratch, d->ScratchCount, d->Source, d->Strips,
                          d->LinesPerStrip, TRUE)
             ? STATUS_UNSUCCESSFUL
             : STATUS_SUCCESS;
}

NTSTATUS DecompressFrame(BoardExtension* board, PIRP irp) {
  Decoding d{};
  if (!FindBuffers(board, &d)) return STATUS_INVALID_PARAMETER;
  const ULONG lineBytes = board->WindowWidth * board->BitmapDepth / 8;
  const ULONG leastLines = board->FieldPair || board->FieldStrideDoubled || board->FieldRepeat ? 2 : 1;
  const PUCHAR bitmap = BitmapFor(irp, lineBytes, board->SetupStride, board->SetupWindowHeight, leastLines);
  // The lines are placed a stride rounded down to whole words apart.
  if (!bitmap || (board->SetupStride & ~3u) < lineBytes) return STATUS_INVALID_PARAMETER;

  bool repeat = false;
  FitWindowToPicture(board, &repeat);
  repeat = repeat || board->FieldRepeat;
  // At least one line per strip.
  d.ScratchCount = ScratchRun(board, d.Scratch);
  const ULONGLONG linesPerStrip = static_cast<ULONGLONG>(board->VideoBufferSize) * d.ScratchCount / board->BitmapStride;
  if (linesPerStrip == 0) return STATUS_INVALID_PARAMETER;

  d.SecondBuffer = CODE_TABLE_NO_BUFFER;
  if (!repeat && d.Source < kSecondFieldBuffers && d.Source + 1 < board->VideoDma.Count &&
      board->VideoHeaders[d.Source + 1].State == LUMO_BUFFER_FILLED)
    d.SecondBuffer = d.Source + 1;
  if (d.SecondBuffer == CODE_TABLE_NO_BUFFER) {
    const bool scanFields = !repeat && (board->FieldPair || board->CodecParams.Fields == 0);
    const NTSTATUS scanned = ScanSource(board, &d, scanFields);
    if (scanned != STATUS_SUCCESS) return scanned;
  }
  const ULONG h = board->FieldPair ? board->WindowHeight / 2 : board->WindowHeight;
  if (h == 0) return STATUS_INVALID_PARAMETER;
  ReserveScratch(board, d);
  d.LinesPerStrip = linesPerStrip >= h ? h : static_cast<ULONG>(linesPerStrip);
  d.Strips = (h + d.LinesPerStrip - 1) / d.LinesPerStrip;

  const NTSTATUS status = DecodePicture(board, bitmap, &d, repeat);
  Vexil_Stop(board, 1);
  return status;
}

}  // namespace

NTSTATUS ModeCodec(BoardExtension* board, LumoModeParams* params, LumoModeParams* result, PIRP irp, ULONG code,
                   PULONG_PTR information) {
  *information = 0;
  switch (code) {
    case IOCTL_LUMO_COMPRESS_INIT:
      return params ? CompressInit(board, params, result, information) : STATUS_INVALID_PARAMETER;
    case IOCTL_LUMO_DECOMPRESS_INIT:
      return params ? DecompressInit(board, params, result, information) : STATUS_INVALID_PARAMETER;
    case IOCTL_LUMO_CODEC_FRAME:
      if (!board->VideoHeaders || !board->CodeTable || board->VideoBufferSize == 0) return STATUS_INVALID_PARAMETER;
      if (board->Mode == LUMO_MODE_COMPRESS) return CompressFrame(board, irp);
      if (board->Mode == LUMO_MODE_DECOMPRESS) return DecompressFrame(board, irp);
      return STATUS_UNSUCCESSFUL;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}
