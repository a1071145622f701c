/*
 * Decides which part of a video field, or of a picture in memory, passes to or from the codec, and
 * at what scale. Boards for which IsSecond is true use the ZR36060's registers; the rest use a
 * guest chip reached through Vexil_WriteGuest. The four set-ups share one order: mode, scaling,
 * window, and on the ZR36060 a table load started last, whose result they return. Capture and
 * playback work in video pixels and field lines, while the other two take the picture's own size.
 */
#include "z36016.h"

#include "VexilLOW.h"
#include "Z36060.h"
#include "z36050.h"

namespace {

constexpr ULONG kLine640 = 640;
constexpr ULONG kLine768 = 768;
constexpr ULONG kLine720 = 720;
constexpr ULONG kField240 = 240;
constexpr ULONG kField288 = 288;

// ZR36060 video set-up values.
constexpr UCHAR kVideoControl = 0x44;
constexpr UCHAR kVideoControlFastDecomp = 0x48;
constexpr UCHAR kVideoPolarity = 0x23;
constexpr UCHAR kScaleHalving060 = 0x01;
constexpr UCHAR kScaleQuarter060 = 0x02;
constexpr UCHAR kScaleVertical060 = 0x04;

// Where the active picture starts, by use, bridge variant and line group.
struct Offset {
  LONG X;
  LONG Y;
};
constexpr Offset kCapture060[2] = {{0x99, 0x10}, {0x75, 0x0D}};  // [640-pixel standard]
// Playback: [variant][640-pixel standard][720-pixel mode]
constexpr Offset kPlay[2][2][2] = {
    {{{0x08, 7}, {0x15, 7}}, {{0x1F, 4}, {0x0F, 4}}},
    {{{0x9A, 16}, {0x84, 16}}, {{0x76, 12}, {0x7A, 12}}},
};
constexpr LONG kCompressX050 = 1, kCompressY050 = 0;
constexpr LONG kCompressX060 = 3, kCompressY060 = 3;
constexpr LONG kFastDecompX050 = 0, kFastDecompY050 = 1;
constexpr LONG kFastDecompX060 = 0x16;
constexpr ULONG kFastDecompWideLine = 448;

bool IsSecond(const BoardExtension* board) { return LumoIsRimble(board->BoardFlags); }
bool IsGrey(const LumoModeParams* params) { return params->ColorSpace == LUMO_COLORSPACE_GREY; }
// Codes 0, 3 and 5-8 count as 640 pixels by 240 lines a field; any other code, known or not, falls
// to 768 by 288.
bool Is640Standard(ULONG standard) {
  return standard == 0 || standard == 3 || standard == 5 || standard == 6 || standard == 7 || standard == 8;
}
ULONG RoundUp(ULONG value, ULONG step) { return (value + step - 1) / step * step; }

void WriteWord16(BoardExtension* board, ULONG index, ULONG value) {
  Z016_WriteReg(board, index, static_cast<UCHAR>(value & 0xFF));
  Z016_WriteReg(board, index + 1, static_cast<UCHAR>((value >> 8) & 0xFF));
}

// ZR36060 registers take the high byte first.
void Write060Word(BoardExtension* board, ULONG index, ULONG value) {
  Write060(board, index, static_cast<UCHAR>((value >> 8) & 0xFF));
  Write060(board, index + 1, static_cast<UCHAR>(value & 0xFF));
}

// Starts a ZR36060 set-up; the callers follow it with the window and then StartLoadTables060, in
// that order.
void SetVideo060(BoardExtension* board, UCHAR control, UCHAR scaling) {
  FrameSet060(board, FALSE);
  Write060(board, Z060_VIDEO_CONTROL, control);
  Write060(board, Z060_VIDEO_POLARITY, kVideoPolarity);
  Write060(board, Z060_SCALING, scaling);
}

ULONG FieldsHeight(const LumoModeParams* params) {
  return params->Fields == 0 ? params->Height / 2 : params->Height;
}

}  // namespace

// 720 pixels need a VPX decoder; without one the flag is ignored and the standard decides.
ULONG Z016_LinePixels(const BoardExtension* board, ULONG standard, BOOLEAN mode720) {
  if (mode720 && (board->BoardFlags & LUMO_DECODER_VPX)) return kLine720;
  return Is640Standard(standard) ? kLine640 : kLine768;
}

ULONG Z016_FieldLines(ULONG standard) { return Is640Standard(standard) ? kField240 : kField288; }

ULONG Z016_Init(BoardExtension* board) {
  if (IsSecond(board)) return 0;
  Vexil_WriteGuest(board, Z016_GUEST, Z016_REG_MODE, Z016_MODE_INIT);
  Z016_WriteReg(board, Z016_SCALING, Z016_SCALE_NONE);
  Z016_WriteReg(board, Z016_FIXED, Z016_FIXED_VALUE);
  // Clears the registers below the height; the height itself, low byte first, becomes 0x00F0, or
  // 240 lines.
  for (ULONG i = Z016_X_START; i < Z016_HEIGHT; ++i) Z016_WriteReg(board, i, 0);
  Z016_WriteReg(board, Z016_HEIGHT, 0xF0);
  Z016_WriteReg(board, Z016_HEIGHT + 1, 0);
  Z016_Go(board);
  return 0;
}

void Z016_Go(BoardExtension* board) {
  if (!IsSecond(board)) Vexil_WriteGuest(board, Z016_GUEST, Z016_REG_GO, 1);
}

// On the guest chip a register takes two writes, index then data, so nothing else may change the
// index between them. On the ZR36060 the index goes straight through and has to be one of that
// chip's.
void Z016_WriteReg(BoardExtension* board, ULONG index, UCHAR value) {
  if (IsSecond(board)) {
    Write060(board, index, value);
    return;
  }
  Vexil_WriteGuest(board, Z016_GUEST, Z016_REG_INDEX, static_cast<UCHAR>(index));
  Vexil_WriteGuest(board, Z016_GUEST, Z016_REG_DATA, value);
}

// Compress gets the compress bit alone, capture adds the video and raster bits, and playback has
// those two without compress. Grey is tested first, and the subsampling then does not matter.
void Z016_SetMode(BoardExtension* board, const LumoModeParams* params, Z016Use use) {
  if (IsSecond(board)) return;
  UCHAR mode = use == Z016Use::Compress ? 0 : Z016_MODE_VIDEO;
  if (use != Z016Use::Play) mode |= Z016_MODE_COMPRESS;
  if (use != Z016Use::Compress) mode |= Z016_MODE_RASTER;
  if (IsGrey(params))
    mode |= Z016_FORMAT_GREY;
  else if (params->VerticalSubsampling == LUMO_SUBSAMPLING_420)
    mode |= Z016_FORMAT_420;
  else
    mode |= Z016_FORMAT_422;
  Vexil_WriteGuest(board, Z016_GUEST, Z016_REG_MODE, mode);
}

void Z016_SetWindow(BoardExtension* board, const LumoModeParams* params, LONG x, LONG y, ULONG width, ULONG height,
                    BOOLEAN halving) {
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  ULONG mcu = IsGrey(params) ? 8 : 16;
  // Halving takes two video pixels for one, so the step doubles: a width of 360 becomes 368 in
  // steps of 16, and 384 with halving.
  if (halving) mcu *= 2;
  const ULONG w = RoundUp(width, mcu);
  const ULONG h = RoundUp(height, 8);
  const ULONG ux = static_cast<ULONG>(x), uy = static_cast<ULONG>(y);
  if (IsSecond(board)) {
    Write060Word(board, Z060_ACTIVE_AREA, uy);
    Write060Word(board, Z060_ACTIVE_AREA + 2, uy + h);
    Write060Word(board, Z060_ACTIVE_AREA + 4, ux);
    Write060Word(board, Z060_ACTIVE_AREA + 6, ux + w);
    return;
  }
  Z016_WriteReg(board, Z016_FIXED, Z016_FIXED_VALUE);
  WriteWord16(board, Z016_X_START, ux);
  WriteWord16(board, Z016_WIDTH, w);
  WriteWord16(board, Z016_Y_START, uy);
  // Same rounding as h, cut to the low byte: 285 lines round to 288, written as 0x20 here and 0x01
  // next.
  Z016_WriteReg(board, Z016_HEIGHT, static_cast<UCHAR>((height + 7) & 0xF8));
  Z016_WriteReg(board, Z016_HEIGHT + 1, static_cast<UCHAR>(h >> 8));
}

namespace {

// The window in video pixels and field lines: a picture at most half a line wide is taken at
// half resolution, so its window and offset double; a window taller than a field is split over
// both fields. The height can still exceed a field when the window was taller than a frame.
struct VideoWindow {
  LONG X;
  LONG Y;
  ULONG Width;
  ULONG Height;
  bool Halving;
};

// A 320-pixel picture on a 640-pixel line counts as halved, so with 240 field lines a window of
// 320 by 480 at (10, 20) comes out as 640 by 240 at (20, 10).
VideoWindow VideoWindowOf(const LumoModeParams* params, ULONG line, ULONG fieldLines) {
  VideoWindow win{static_cast<LONG>(params->XOffset), static_cast<LONG>(params->YOffset), params->WindowWidth,
                  params->WindowHeight, params->Width <= line / 2};
  if (win.Halving) {
    win.Width *= 2;
    win.X *= 2;
  }
  if (win.Height > fieldLines) {
    win.Height /= 2;
    win.Y /= 2;
  }
  return win;
}

}  // namespace

ULONG Z016_SetupCapture(BoardExtension* board, const LumoModeParams* params) {
  Z016_SetMode(board, params, Z016Use::Capture);
  const ULONG standard = params->VideoInStandard;
  const ULONG line = Z016_LinePixels(board, standard, (params->VideoInFlags & LUMO_VIN_FLAG_720) != 0);
  const ULONG fieldLines = Z016_FieldLines(standard);
  VideoWindow win = VideoWindowOf(params, line, fieldLines);
  UCHAR scaling = win.Halving ? Z016_SCALE_HALF : Z016_SCALE_NONE;
  // A window that still does not fit a field or a line is refused with 0, before scaling or window
  // registers are written.
  if (win.Height > fieldLines) return 0;
  if (win.Width > line) return 0;
  // Compared with the window after doubling: a 160-pixel picture from a 320-pixel window on a
  // 640-pixel line has win.Width 640 and is quartered.
  const bool quarter = params->Width <= win.Width / 4;
  const bool vertical = params->Height <= fieldLines / 2;
  if (!IsSecond(board)) {
    if (quarter) scaling |= Z016_SCALE_QUARTER;
    if (vertical) scaling |= Z016_SCALE_VERTICAL;
    Z016_WriteReg(board, Z016_SCALING, scaling);
    Z016_SetWindow(board, params, win.X, win.Y, win.Width, win.Height, win.Halving);
    return 1;
  }
  UCHAR scaling060 = win.Halving ? kScaleHalving060 : 0;
  if (quarter) scaling060 |= kScaleQuarter060;
  if (vertical) scaling060 |= kScaleVertical060;
  SetVideo060(board, kVideoControl, scaling060);
  // The caller's offset counts from the start of the active picture, so the chip's own start is
  // added to it.
  const Offset& at = kCapture060[Is640Standard(standard) ? 1 : 0];
  Z016_SetWindow(board, params, win.X + at.X, win.Y + at.Y, win.Width, win.Height, win.Halving);
  return StartLoadTables060(board);
}

ULONG Z016_SetupPlay(BoardExtension* board, const LumoModeParams* params) {
  Z016_SetMode(board, params, Z016Use::Play);
  const ULONG standard = params->VideoOutStandard;
  // The decoder is tested here as well as in Z016_LinePixels, because mode720 also picks the
  // playback offset below.
  const bool mode720 = (params->VideoOutFlags & LUMO_VOUT_FLAG_720) && (board->BoardFlags & LUMO_DECODER_VPX);
  const ULONG line = Z016_LinePixels(board, standard, mode720);
  const ULONG fieldLines = Z016_FieldLines(standard);
  VideoWindow win = VideoWindowOf(params, line, fieldLines);
  UCHAR scaling = win.Halving ? Z016_SCALE_HALF : Z016_SCALE_NONE;
  // Playback measures the picture width against the full line, where capture uses the window; the
  // height is measured against the window, where capture uses the field.
  const bool quarter = params->Width <= line / 4;
  const bool vertical = params->Height <= win.Height / 2;
  if (!IsSecond(board)) {
    if (quarter) scaling |= Z016_SCALE_QUARTER;
    if (vertical) scaling |= Z016_SCALE_VERTICAL;
    Z016_WriteReg(board, Z016_SCALING, scaling);
  } else {
    // Quarter scaling takes the place of halving here; the two bits are not set together.
    UCHAR scaling060 = quarter ? kScaleQuarter060 : (win.Halving ? kScaleHalving060 : 0);
    if (vertical) scaling060 |= kScaleVertical060;
    SetVideo060(board, kVideoControl, scaling060);
  }
  // An offset of 0 means centred: a 480-pixel window on a 640-pixel line starts at 80, before the
  // fixed offset is added.
  if (win.Width < line && win.X == 0) win.X = static_cast<LONG>((line - win.Width) / 2);
  const ULONG rounded = RoundUp(win.Height, 8);
  // Centred on the height Z016_SetWindow will round to: 196 lines become 200, so in a field of 240
  // y is 20.
  if (rounded < fieldLines && win.Y == 0) win.Y = static_cast<LONG>((fieldLines - rounded) / 2);
  const Offset& at = kPlay[IsSecond(board) ? 1 : 0][Is640Standard(standard) ? 1 : 0][mode720 ? 1 : 0];
  Z016_SetWindow(board, params, win.X + at.X, win.Y + at.Y, win.Width, win.Height, win.Halving);
  return IsSecond(board) ? StartLoadTables060(board) : 1;
}

ULONG Z016_SetupCompress(BoardExtension* board, const LumoModeParams* params) {
  Z016_SetMode(board, params, Z016Use::Compress);
  const ULONG height = FieldsHeight(params);
  if (!IsSecond(board)) {
    Z016_WriteReg(board, Z016_SCALING, Z016_SCALE_MEMORY);
    Z016_SetWindow(board, params, kCompressX050, kCompressY050, params->Width, height, FALSE);
    return 1;
  }
  SetVideo060(board, kVideoControl, 0);
  Z016_SetWindow(board, params, kCompressX060, kCompressY060, params->Width, height, FALSE);
  return StartLoadTables060(board);
}

ULONG Z016_SetupFastDecomp(BoardExtension* board, const LumoModeParams* params) {
  Z016_SetMode(board, params, Z016Use::Play);
  const ULONG height = FieldsHeight(params);
  if (!IsSecond(board)) {
    Z016_WriteReg(board, Z016_SCALING, Z016_SCALE_MEMORY);
    Z016_SetWindow(board, params, kFastDecompX050, kFastDecompY050, params->Width, height, FALSE);
    // Comes after the window, whose register writes move the index; it leaves the index at 1.
    Vexil_WriteGuest(board, Z016_GUEST, Z016_REG_INDEX, 1);
    return 1;
  }
  SetVideo060(board, kVideoControlFastDecomp, 0);
  const LONG y = params->Width > kFastDecompWideLine ? 4 : 3;
  Z016_SetWindow(board, params, kFastDecompX060, y, params->Width, height, FALSE);
  return StartLoadTables060(board);
}
