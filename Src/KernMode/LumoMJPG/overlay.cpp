#include "overlay.h"

#include "Decoder.h"
#include "MAPMEM.h"
#include "Vexil.h"
#include "VexilLOW.h"

namespace {

// Where the active window starts on the line (h) and in the field (v), by where the picture
// comes from and the active width.
struct StartOffsets {
  ULONG H640;
  ULONG H720On525;
  ULONG H720On625;
  ULONG H768;
  ULONG V525;
  ULONG V625;
};

constexpr StartOffsets kFirstPlayback = {51, 41, 41, 28, 5, 8};
constexpr StartOffsets kSecondPlayback = {60, 59, 69, 86, 12, 16};
constexpr StartOffsets kSaa7110Capture = {55, 89, 89, 89, 12, 16};
constexpr StartOffsets kOtherCapture = {2, 2, 2, 2, 0, 2};

constexpr ULONG kWidth525 = 640;
constexpr ULONG kHeight525 = 480;
constexpr ULONG kWidth625 = 768;
constexpr ULONG kHeight625 = 576;
constexpr ULONG kWidth720 = 720;

// 0x008 fields the overlay owns.
constexpr ULONG kDecimationBits = 0x00FFFF00;
constexpr ULONG kFormatBits = 0x000000FF;
// Filter by horizontal decimation: the stronger the decimation, the stronger the filter.
constexpr ULONG kFilterBelow23 = 0x900000;
constexpr ULONG kFilterBelow31 = 0x700000;
constexpr ULONG kFilter31 = 0x500000;
constexpr ULONG kFilter32 = 0x300000;
constexpr ULONG kFilterOther = 0x100000;
// Pixel format bytes by depth.
constexpr UCHAR kFormatRgb15 = 0x5D;
constexpr UCHAR kFormatYuv422 = 0x44;
constexpr UCHAR kFormatRgb16 = 0x55;
constexpr UCHAR kFormatRgb24 = 0x4E;
constexpr UCHAR kFormatRgb32 = 0x4C;
constexpr UCHAR kFormatRgb32Alt = 0x4D;
// 0x014: the bytes skipped after each line.
constexpr ULONG kSkipShift = 16;
constexpr ULONG kSkipMax = 0xFFFF;

// The active picture the overlay is cut from.
struct Picture {
  ULONG Width;        // W
  ULONG FieldHeight;  // Hf
  ULONG Source;
  ULONG HStart;       // h
  ULONG VStart;       // v
};

enum class Geometry { Program, Nothing, Refuse };

const StartOffsets& OffsetsFor(const BoardExtension* board, ULONG source) {
  if (source == OVERLAY_SOURCE_PLAYBACK) return LumoIsRimble(board->BoardFlags) ? kSecondPlayback : kFirstPlayback;
  return (board->BoardFlags & DECODER_KIND_MASK) == LUMO_DECODER_SAA7110 ? kSaa7110Capture : kOtherCapture;
}

ULONG HStartFor(const StartOffsets& offsets, ULONG width, bool lines525) {
  if (width == kWidth525) return offsets.H640;
  if (width == kWidth720) return lines525 ? offsets.H720On525 : offsets.H720On625;
  return offsets.H768;
}

Geometry PictureOf(const BoardExtension* board, const LumoModeParams* block, Picture* picture) {
  DWORD standard;
  bool wide;
  switch (board->Mode) {
    case LUMO_MODE_CAPTURE:
    case LUMO_MODE_CAPTURE_FRAME:
      standard = block->VideoInStandard;
      wide = (block->VideoInFlags & LUMO_VIN_FLAG_720) != 0;
      picture->Source = OVERLAY_SOURCE_CAPTURE;
      break;
    case LUMO_MODE_PLAY:
    case LUMO_MODE_RENDER:
      standard = block->VideoOutStandard;
      wide = (block->VideoOutFlags & LUMO_VOUT_FLAG_720) != 0;
      picture->Source = OVERLAY_SOURCE_PLAYBACK;
      break;
    case LUMO_MODE_NONE:
      return Geometry::Nothing;
    default:
      return Geometry::Refuse;
  }
  const bool lines525 = LumoStandardHas480Lines(standard);
  picture->Width = wide ? kWidth720 : (lines525 ? kWidth525 : kWidth625);
  picture->FieldHeight = (lines525 ? kHeight525 : kHeight625) / 2;
  const StartOffsets& offsets = OffsetsFor(board, picture->Source);
  picture->HStart = HStartFor(offsets, picture->Width, lines525);
  picture->VStart = lines525 ? offsets.V525 : offsets.V625;
  return Geometry::Program;
}

// The set-up's own adjustments of the group, on the working copy.
void Adjust(const BoardExtension* board, const Picture& picture, LumoModeParams* work) {
  // A playback overlay for a client that did not announce itself shows the whole decoded
  // picture in its window.
  if (picture.Source == OVERLAY_SOURCE_PLAYBACK && !board->SettingsAware &&
      work->CompressionMask == LUMO_MASK_COMPRESSION) {
    if (work->OverlayWindowHeight > picture.FieldHeight) work->OverlayWindowHeight /= 2;
    work->OverlayCropX = 0;
    work->OverlayCropY = 0;
    work->OverlayImageWidth = work->OverlayWindowWidth;
    work->OverlayImageHeight = work->OverlayWindowHeight;
  }
  // A frame-high request is shown one field at a time: its vertical geometry in field lines.
  if (work->OverlayWindowHeight > picture.FieldHeight) {
    work->OverlayWindowHeight /= 2;
    work->OverlayCropY /= 2;
    work->OverlayImageHeight /= 2;
  }
}

// The group fits the active picture. The front end only scales down, so the image may not be
// larger than the picture (its decimation would leave 1-64); sums are taken in 64 bits.
bool Fits(const LumoModeParams& work, const Picture& picture) {
  const ULONGLONG imageWidth = work.OverlayImageWidth;
  const ULONGLONG imageHeight = work.OverlayImageHeight;
  const ULONGLONG windowWidth = work.OverlayWindowWidth;
  const ULONGLONG windowHeight = work.OverlayWindowHeight;
  if (imageWidth < 1 || imageHeight < 1 || windowWidth < 1 || windowHeight < 1) return false;
  if (imageWidth > picture.Width || imageHeight > picture.FieldHeight) return false;
  if (windowWidth > picture.Width || windowHeight > picture.FieldHeight) return false;
  if (windowWidth + 2 * static_cast<ULONGLONG>(work.OverlayCropX) > imageWidth) return false;
  if (windowHeight + 2 * static_cast<ULONGLONG>(work.OverlayCropY) > imageHeight) return false;
  return true;
}

// Scale in 64ths, rounded up: 64 shows the picture at full size.
ULONG ScaleOf(ULONG size, ULONG full) { return (size * VEXIL_SCALE_FULL + full - 1) / full; }

struct FrontEndWindow {
  ULONG X;
  ULONG Y;
  ULONG Horizontal;  // 0x000 bits 0-19
  ULONG Vertical;    // 0x004 bits 0-19
};

// Start and end of a window run; false when a position leaves its field of the register.
bool WindowRun(ULONG start, ULONG length, ULONG* field) {
  if (length < 1) return false;
  const ULONG end = start + length - 1;
  if (start > VEXIL_VFE_POSITION_MAX || end > VEXIL_VFE_POSITION_MAX) return false;
  *field = start << VEXIL_VFE_START_SHIFT | end;
  return true;
}

// Only for a group that Fits: sizes are at most the picture's, so nothing here overflows.
bool WindowOf(const LumoModeParams& work, const Picture& picture, FrontEndWindow* window) {
  window->X = ScaleOf(work.OverlayImageWidth, picture.Width);
  window->Y = ScaleOf(work.OverlayImageHeight, picture.FieldHeight);
  const ULONG hStart = work.OverlayCropX * VEXIL_SCALE_FULL / window->X + picture.HStart;
  const ULONG hActive = work.OverlayWindowWidth * VEXIL_SCALE_FULL / window->X;
  const ULONG vStart = work.OverlayCropY * VEXIL_SCALE_FULL / window->Y + picture.VStart;
  const ULONG vActive = work.OverlayWindowHeight * VEXIL_SCALE_FULL / window->Y;
  return WindowRun(hStart, hActive, &window->Horizontal) && WindowRun(vStart, vActive, &window->Vertical);
}

bool ScaleUsable(ULONG scale) { return scale >= 1 && scale <= VEXIL_SCALE_FULL; }

ULONG FilterFor(ULONG x) {
  if (x < 23) return kFilterBelow23;
  if (x < 31) return kFilterBelow31;
  if (x == 31) return kFilter31;
  if (x == 32) return kFilter32;
  return kFilterOther;
}

// The pixel format byte of a depth; false for a depth the front end cannot write.
bool FormatByte(const LumoModeParams& group, UCHAR* format) {
  switch (group.OverlayBitsPerPixel) {
    case 15: *format = kFormatRgb15; return true;
    case 16: *format = group.OverlayPixelFormat == LUMO_OVERLAY_FORMAT_YUV422 ? kFormatYuv422 : kFormatRgb16; return true;
    case 24: *format = kFormatRgb24; return true;
    case 32: *format = (group.OverlayFlags & LUMO_OVERLAY_FLAG_RGB32_ALT) ? kFormatRgb32Alt : kFormatRgb32; return true;
    default: return false;
  }
}

// Bytes skipped after each written line (the line rounded down to whole 32-bit words of its
// bits rounded up); false when the stride is shorter than a line or the skip does not fit.
bool LineSkip(const LumoModeParams& group, ULONG windowWidth, ULONG* skip) {
  const ULONGLONG evenBits = (group.OverlayBitsPerPixel + 1) & ~1u;
  const ULONGLONG lineBytes = ((evenBits * windowWidth + 31) / 8) & ~3ull;
  if (group.OverlayStride < lineBytes) return false;
  const ULONGLONG rest = group.OverlayStride - lineBytes;
  if (rest > kSkipMax) return false;
  *skip = static_cast<ULONG>(rest);
  return true;
}

bool DisplayFormatUsable(const LumoModeParams& group, ULONG windowWidth, ULONG windowHeight, UCHAR* format,
                         ULONG* skip) {
  if (windowWidth < 1 || windowWidth > VEXIL_DISP_SIZE_MAX) return false;
  if (windowHeight < 1 || windowHeight > VEXIL_DISP_SIZE_MAX) return false;
  return FormatByte(group, format) && LineSkip(group, windowWidth, skip);
}

OverlayProgrammed Programming(const LumoModeParams& work, const Picture& picture, ULONG target) {
  OverlayProgrammed p;
  p.PixelFormat = work.OverlayPixelFormat;
  p.ImageWidth = work.OverlayImageWidth;
  p.ImageHeight = work.OverlayImageHeight;
  p.Stride = work.OverlayStride;
  p.CropX = work.OverlayCropX;
  p.CropY = work.OverlayCropY;
  p.WindowWidth = work.OverlayWindowWidth;
  p.WindowHeight = work.OverlayWindowHeight;
  p.BitsPerPixel = work.OverlayBitsPerPixel;
  p.Flags = work.OverlayFlags;
  p.Target = target;
  p.ActiveWidth = picture.Width;
  p.FieldHeight = picture.FieldHeight;
  p.Source = picture.Source;
  return p;
}

// Target, stride and flags count too: the same geometry written elsewhere or in another
// layout is a different programming.
bool Same(const OverlayProgrammed& a, const OverlayProgrammed& b) {
  return a.PixelFormat == b.PixelFormat && a.ImageWidth == b.ImageWidth && a.ImageHeight == b.ImageHeight &&
         a.Stride == b.Stride && a.CropX == b.CropX && a.CropY == b.CropY && a.WindowWidth == b.WindowWidth &&
         a.WindowHeight == b.WindowHeight && a.BitsPerPixel == b.BitsPerPixel && a.Flags == b.Flags &&
         a.Target == b.Target && a.ActiveWidth == b.ActiveWidth && a.FieldHeight == b.FieldHeight &&
         a.Source == b.Source;
}

// The physical address of the block's target, when the caller's overlay mapping holds every
// line the request names (its window height, before any halving, in stride steps: what the
// caller reads back).
bool TargetOf(BoardExtension* board, const LumoModeParams* block, ULONG* physical) {
  const ULONGLONG length = static_cast<ULONGLONG>(block->OverlayWindowHeight) * block->OverlayStride;
  if (length > 0xFFFFFFFFull) return false;
  // The request being carried out may have been started from the DPC, in any process: its own
  // handle names the mapping.
  return TranslateOverlayAddress(board, board->RequestFileObject, block->OverlayTarget, static_cast<ULONG>(length),
                                 physical) != FALSE;
}

// A full field pair: each wait gives up on its own after its bound, so a missing signal delays
// the switch but never holds it.
void WaitFieldPair(BoardExtension* board) {
  Vexil_WaitBeginField(board, VEXIL_EDGE_FALLING);
  Vexil_WaitBeginField(board, VEXIL_EDGE_RISING);
}

}  // namespace

ULONG OverlayConfigure(BoardExtension* board, const LumoModeParams* block) {
  if (block->OverlayEnable == 0) return OVERLAY_DONE;
  ULONG physical = 0;
  if (!TargetOf(board, block, &physical)) return OVERLAY_REFUSED;
  OverlayEnable(board, FALSE, FALSE);
  return OverlaySetup(board, block, physical);
}

ULONG OverlaySetup(BoardExtension* board, const LumoModeParams* block, ULONG physicalTarget) {
  if (block->OverlayBlockId != LUMO_OVERLAY_BLOCK_ID) return OVERLAY_REFUSED;
  Picture picture{};
  switch (PictureOf(board, block, &picture)) {
    case Geometry::Nothing: return OVERLAY_DONE;
    case Geometry::Refuse: return OVERLAY_REFUSED;
    case Geometry::Program: break;
  }

  LumoModeParams work = *block;
  Adjust(board, picture, &work);
  const OverlayProgrammed wanted = Programming(work, picture, physicalTarget);
  if (Same(wanted, board->OverlayCurrent)) return OVERLAY_DONE;

  FrontEndWindow window{};
  UCHAR format = 0;
  ULONG skip = 0;
  if (!Fits(work, picture) || !WindowOf(work, picture, &window)) return OVERLAY_REFUSED;
  if (!ScaleUsable(window.X) || !ScaleUsable(window.Y)) return OVERLAY_REFUSED;
  if (!DisplayFormatUsable(work, work.OverlayWindowWidth, work.OverlayWindowHeight, &format, &skip))
    return OVERLAY_REFUSED;

  Vexil_ModifyReg(board, VEXIL_VFE_HCONFIG, VEXIL_VFE_WINDOW, window.Horizontal);
  Vexil_ModifyReg(board, VEXIL_VFE_VCONFIG, VEXIL_VFE_WINDOW, window.Vertical);
  if (!OverlaySetDecimation(board, window.X, window.Y)) return OVERLAY_REFUSED;
  if (!OverlaySetDisplayFormat(board, &work, physicalTarget, work.OverlayWindowWidth, work.OverlayWindowHeight))
    return OVERLAY_REFUSED;
  board->OverlayCurrent = wanted;
  LumoKeepGroup(board->CurrentParams, work, LumoGroup::Overlay);
  return OVERLAY_DONE;
}

ULONG OverlaySetDecimation(BoardExtension* board, ULONG x, ULONG y) {
  if (!ScaleUsable(x) || !ScaleUsable(y)) return 0;
  const ULONG decimation = (VEXIL_SCALE_FULL - y) << VEXIL_SCALER_VER_SHIFT |
                           (VEXIL_SCALE_FULL - x) << VEXIL_SCALER_HOR_SHIFT | FilterFor(x);
  Vexil_ModifyReg(board, VEXIL_VFE_SCALER, kDecimationBits, decimation);
  return 1;
}

ULONG OverlaySetDisplayFormat(BoardExtension* board, const LumoModeParams* group, ULONG physicalTarget,
                              ULONG windowWidth, ULONG windowHeight) {
  UCHAR format = 0;
  ULONG skip = 0;
  if (!DisplayFormatUsable(*group, windowWidth, windowHeight, &format, &skip)) return 0;
  Vexil_ModifyReg(board, VEXIL_VFE_SCALER, kFormatBits, format);
  Vexil_WriteReg(board, VEXIL_DISP_TOP, physicalTarget);
  Vexil_WriteReg(board, VEXIL_DISP_BOTTOM, physicalTarget);
  Vexil_WriteReg(board, VEXIL_DISP_STRIDE, skip << kSkipShift | VEXIL_STRIDE_DEFAULT);
  Vexil_WriteReg(board, VEXIL_DISP_CONFIG,
                 (board->OverlayThreshold & VEXIL_DISP_THRESHOLD) | windowHeight << VEXIL_DISP_HEIGHT_SHIFT | windowWidth);
  Vexil_WriteReg(board, VEXIL_MASK_TOP, 0);
  Vexil_WriteReg(board, VEXIL_MASK_BOTTOM, 0);
  Vexil_WriteReg(board, VEXIL_OVERLAY_CONTROL, 0);
  board->OverlayDisplay = 0;
  return 1;
}

void OverlayForget(BoardExtension* board) {
  board->OverlayCurrent.ActiveWidth = OVERLAY_STATE_UNKNOWN;
  board->OverlayCurrent.FieldHeight = OVERLAY_STATE_UNKNOWN;
  board->OverlayCurrent.Source = OVERLAY_STATE_UNKNOWN;
}

ULONG OverlayEnable(BoardExtension* board, BOOLEAN on, BOOLEAN wait) {
  if ((board->OverlayDisplay != 0) == (on != 0)) return 1;
  if (on) {
    OverlayStartDisplay(board);
    board->OverlayDisplay = 1;
    if (wait) WaitFieldPair(board);
    return 1;
  }
  if (wait) WaitFieldPair(board);
  OverlayStopDisplay(board);
  board->OverlayDisplay = 0;
  return 1;
}

void OverlayStopDisplay(BoardExtension* board) {
  if (Vexil_ReadReg(board, VEXIL_DISP_CONFIG) & VEXIL_DISP_VIDEO_ENABLE)
    Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, VEXIL_DISP_VIDEO_ENABLE, 0);
}

void OverlayStartDisplay(BoardExtension* board) { Vexil_ModifyReg(board, VEXIL_DISP_CONFIG, 0, VEXIL_DISP_VIDEO_ENABLE); }
