/*
 * Switches the GPIO routing, codec clock and front end between capture, play and codec work,
 * programs the play timing, waits for field starts and feeds bitmaps to the codec.
 * Vexil_SetupPlay_Tarn switches the work path first and writes the timing after it. The field wait
 * picks its signal from board->Mode, so the mode has to be set before waiting. For a field pair
 * the bitmap writer starts the codec process with the first field and continues it with the
 * second, so the two calls have to come in that order.
 */
#include "Vexil_Tarn.h"

#include <cstring>

#include "Decoder.h"
#include "Vexil.h"
#include "VexilLOW.h"
#include "dib.h"
#include "misc.h"
#include "z36016.h"
#include "z36050.h"

namespace {

bool HasAdv7176(BoardExtension* board) { return (board->BoardFlags & LUMO_ENCODER_ADV7176) != 0; }

// The output routing counts standard 6 with the 525-line group, as the decoders do.
bool RoutesAs625(DWORD standard) {
  // A standard that is not listed takes the 625-line route. The play timing asks
  // LumoStandardHas480Lines instead, so a new standard has to be placed in both.
  switch (standard) {
    case LUMO_STD_NTSC:
    case LUMO_STD_PAL_M:
    case LUMO_STD_NTSC_443:
    case LUMO_STD_NTSC_ALT:
    case LUMO_STD_NTSC_443_ALT:
    case LUMO_STD_PAL_60:
      return false;
    default:
      return true;
  }
}

// Width wins over line system: a 720-pixel output takes 0xA0 for either one, otherwise the
// standard decides between 0x90 and 0x80. These values carry bit 7, which lies outside the 0x30
// route mask.
UCHAR PlayRoute(const LumoModeParams* params, DWORD standard) {
  if (Vexil_Output720(params)) return VEXIL_TARN_ROUTE_PLAY_720;
  return RoutesAs625(standard) ? VEXIL_TARN_ROUTE_PLAY_625 : VEXIL_TARN_ROUTE_PLAY_525;
}

// Horizontal sync and active portion of the play timing, by encoder, width and line system.
struct HorizontalTiming {
  ULONG HSync;
  ULONG HActive;
};
// [ADV7176][720-pixel output][625 lines]
constexpr HorizontalTiming kPlayHorizontal[2][2][2] = {
    {{{0x0298030C, 0x00180280}, {0x031803B0, 0x00180300}},    // MSE3000, normal width
     {{0x02D8035A, 0x001802C0}, {0x02D80360, 0x001802C0}}},   // MSE3000, 720 pixels
    {{{0x02C9030C, 0x00180280}, {0x033403B0, 0x00180300}},    // ADV7176, normal width
     {{0x02FB035A, 0x001802C0}, {0x03010360, 0x001802C0}}}};  // ADV7176, 720 pixels
constexpr ULONG kPlayVSync525 = 0x000F020D;
constexpr ULONG kPlayVSync625 = 0x000F0271;

LONG ReadFieldIndicator(BoardExtension* board) { return static_cast<LONG>(Vexil_GetFI(board)); }
LONG ReadVSync(BoardExtension* board) { return static_cast<LONG>(Vexil_GetVSync(board)); }
LONG ReadEncoderField(BoardExtension* board) { return static_cast<LONG>(Vexil_GetFieldADV7176(board)); }

}  // namespace

void Vexil_SetSyncPolarity_Tarn(BoardExtension* board, ULONG workPath) {
  Vexil_SetFrontEndSync(board, workPath, false);
}

ULONG Vexil_SetupWorkPath_Tarn(BoardExtension* board, const LumoModeParams* params, const DWORD* standard,
                               ULONG workPath) {
  // PlayRoute needs the standard's value, so a missing one is refused before any line of the board
  // changes.
  if (workPath == VEXIL_PATH_PLAY && !standard) return 0;
  // The codec clock is held off while the routing lines change and comes back only after the new
  // route is set; keep that order in each case.
  Vexil_Set050Clock(board, FALSE);
  Vexil_SetSyncPolarity_Tarn(board, workPath);
  switch (workPath) {
    case VEXIL_PATH_CAPTURE:
    case VEXIL_PATH_CAPTURE_ALT:
      Vexil_ModifyGPIO(board, VEXIL_TARN_ROUTE_MASK, VEXIL_TARN_ROUTE_CAPTURE);
      Vexil_Set050Clock(board, TRUE);
      Vexil_ModifyGPIO(board, VEXIL_TARN_SLEEP, 0);  // high would put the codec to sleep
      DecoderEnable(board, 1);
      // The capture route 0x20 leaves bit 7 out, while the play and codec routes include it, so it
      // is cleared on its own here.
      Vexil_ModifyGPIO(board, VEXIL_TARN_OUTPUT, 0);
      break;
    case VEXIL_PATH_PLAY:
      Vexil_ModifyGPIO(board, VEXIL_TARN_ROUTE_MASK, PlayRoute(params, *standard));
      Vexil_Set050Clock(board, TRUE);
      DecoderEnable(board, 0);
      Vexil_ModifyGPIO(board, VEXIL_TARN_SLEEP, 0);
      break;
    case VEXIL_PATH_COMPRESS:
      Vexil_ModifyGPIO(board, VEXIL_TARN_ROUTE_MASK, VEXIL_TARN_ROUTE_CODEC);
      Vexil_Set050Clock(board, TRUE);
      DecoderEnable(board, 0);
      Vexil_ModifyGPIO(board, VEXIL_TARN_SLEEP, 0);
      break;
    case VEXIL_PATH_DECOMPRESS:
      Vexil_ModifyGPIO(board, VEXIL_TARN_ROUTE_MASK, VEXIL_TARN_ROUTE_CODEC);
      Vexil_Set050Clock(board, TRUE);
      DecoderEnable(board, 0);
      Vexil_ModifyGPIO(board, VEXIL_TARN_SLEEP, 0);
      break;
    default:
      return 0;
  }
  Waitms(VEXIL_WORK_PATH_SETTLE_MS);
  return 1;
}

ULONG Vexil_SetupPlay_Tarn(BoardExtension* board, const LumoModeParams* params, const DWORD* standard) {
  if (!standard) return 0;
  const bool lines525 = LumoStandardHas480Lines(*standard);
  if (!Vexil_SetupWorkPath_Tarn(board, params, standard, VEXIL_PATH_PLAY)) return 0;
  // With an ADV7176, normal width and 625 lines the index is [1][0][1], giving 0x033403B0 and
  // 0x00180300.
  const HorizontalTiming& h = kPlayHorizontal[HasAdv7176(board)][Vexil_Output720(params)][!lines525];
  Vexil_WriteSyncTiming(board, {lines525 ? kPlayVSync525 : kPlayVSync625,
                                lines525 ? VEXIL_PLAY_VACTIVE_525 : VEXIL_PLAY_VACTIVE_625, h.HSync, h.HActive});
  return 1;
}

ULONG Vexil_WaitBeginField_Tarn(BoardExtension* board, ULONG edge) {
  // Any edge but the falling one sets this; the field indicators take it as it is and the VSync
  // wait takes it inverted. Modes outside the cases return 1 at once, without waiting.
  const bool second = edge != VEXIL_EDGE_FALLING;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
    case VEXIL_MODE_CAPTURE_ALT:
      return Vexil_WaitEdge(board, ReadFieldIndicator, second);
    case LUMO_MODE_PLAY:
    case LUMO_MODE_RENDER:
      // The ADV7176 reports the field itself; with the MSE3000 the sync's end marks it.
      if (HasAdv7176(board)) return Vexil_WaitEdge(board, ReadEncoderField, second);
      return Vexil_WaitEdge(board, ReadVSync, !second);
    default:
      return 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Bitmap to codec
// ---------------------------------------------------------------------------------------------

namespace {

constexpr ULONG kStillTransferField = 0x00070000;  // 0x028 bits 16-18
constexpr ULONG kStillTransferOn = 0x00040000;
constexpr ULONG kCodecReadyReads = 50000;
constexpr ULONG kStripLines = 8;

void StillTransfer(BoardExtension* board, bool on) {
  Vexil_ModifyReg(board, VEXIL_SYSTEM_CONTROL, kStillTransferField, on ? kStillTransferOn : 0);
}

// The first word of a line; a one-pixel 24-bit line without the byte after it.
ULONG FirstWord(const UCHAR* line, ULONG depth, ULONG width) {
  if (depth == 24 && width == 1) return static_cast<ULONG>(line[2]) << 16 | static_cast<ULONG>(line[1]) << 8 | line[0];
  ULONG w;
  std::memcpy(&w, line, sizeof w);
  return w;
}

ULONG SendLine(BoardExtension* board, const UCHAR* bitmap, ULONG offset, ULONG pixels) {
  return board->BitmapDepth == 24 ? Write24DIB(board, bitmap, offset, pixels) : WriteDIB(board, bitmap, offset, pixels);
}

}  // namespace

// Returns 0 when the field went out whole, otherwise the number of lines not sent, or 1 when just
// the padding failed. An unsupported depth or a zero width returns the full line count before the
// hardware is touched.
ULONG Vexil_WriteDIB_Tarn(BoardExtension* board, const UCHAR* bitmap, ULONG /*buffer*/, ULONG secondField) {
  const ULONG depth = board->BitmapDepth;
  const ULONG width = board->ImageWidth;
  const ULONG height = board->ImageHeight;
  // Without a given stride, lines are rounded up to whole 32-bit words: 5 pixels of 24 bits are
  // 120 bits, and (120 + 31) / 32 * 4 gives 16 bytes.
  const ULONG lineLength = board->BitmapStride ? board->BitmapStride : (depth * width + 31) / 32 * 4;
  const bool pair = board->FieldPair != 0;
  const ULONG lines = pair ? height / 2 : height;
  const ULONG step = pair ? 2 * lineLength : lineLength;
  // Bottom-up: the picture's top line is the last one in memory.
  ULONG offset = (height - (pair && secondField ? 2 : 1)) * lineLength;
  // A pair of height 486 has 243 lines per field; 243 % 8 is 3, so 5 padding lines follow. Its
  // first field starts at row 485 and its second at row 484, each stepping down two rows.
  const ULONG padding = lines % kStripLines ? kStripLines - lines % kStripLines : 0;
  if ((depth != 24 && depth != 32) || width == 0 || lines == 0) return lines;

  StillTransfer(board, true);
  const ULONG first = FirstWord(bitmap + offset, depth, width);
  // The second field continues the process the first one set up, so it skips those steps and only
  // waits for the coder and sets the quality again.
  if (secondField) {
    Vexil_WriteReg(board, DIB_WINDOW, first);
    CoderWaitReady(board);
    CoderSetQuality(board, board->CodecParams.Quality);
  } else {
    Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, 0, VEXIL_PROCESS_RESET);
    Z016_Go(board);
    Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, 0, VEXIL_PROCESS_CODE_TRANSFER);
    Vexil_WriteReg(board, DIB_WINDOW, first);
    Vexil_ModifyReg(board, VEXIL_JPEG_PROCESS, 0, VEXIL_PROCESS_ACTIVE);
  }
  CoderStart(board);
  ULONG reads = 0;
  // The line writers start once the window has taken the first word; after 50000 busy reads the
  // field is given up with no line counted as sent.
  while (Vexil_ReadReg(board, DIB_WINDOW) & DIB_WINDOW_BUSY)
    if (++reads >= kCodecReadyReads) {
      StillTransfer(board, false);
      return lines;
    }

  // The rest of the start line, the following lines, then the last one again up to whole
  // 8-line strips. A writer that meets a codec not ready stops the transfer.
  ULONG sent = SendLine(board, bitmap, offset + depth / 8, width - 1) ? 1 : 0;
  while (sent != 0 && sent < lines) {
    // The offset moves before the send, so after a full loop it still points at the last line,
    // which the padding repeats.
    offset -= step;
    if (!SendLine(board, bitmap, offset, width)) break;
    ++sent;
  }
  ULONG padded = 0;
  while (sent == lines && padded < padding && SendLine(board, bitmap, offset, width)) ++padded;
  if (sent != lines || padded != padding) {
    StillTransfer(board, false);
    return sent != lines ? lines - sent : 1;
  }
  if (pair && !secondField) {
    StillTransfer(board, false);  // the codec waits for the second field
    return 0;
  }
  Vexil_WriteReg(board, DIB_WINDOW, 0);
  StillTransfer(board, false);
  return 0;
}
