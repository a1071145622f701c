// Picture sizes: the compressed-size bounds of a board, the MJPEG format block, the overlay
// window and the change of the capture format.
#include <cstring>

#include "BoardAccess.h"

namespace {

// Compared with the masked type of the board flags in IsHighRateBoardType, not with the whole
// flags word.
constexpr DWORD kHighRateTypes[] = {1, 2, 5, 6};
// The three ratios divide two bytes for each pixel, so a smaller ratio allows a larger picture.
// For 768 by 576 the base is 884736 bytes: 294912 at most on a high-rate board, 251658 on another,
// and 29491 at least on both.
constexpr double kHighRateRatio = 3.0;
constexpr double kLowRateRatio = 3.515625;
constexpr double kMinimumRatio = 30.0;

// The capture geometry of the filters counts only these as 625-line standards.
bool Is625Line(DWORD standard) {
  return standard == LUMO_STD_PAL || standard == LUMO_STD_SECAM || standard == LUMO_STD_PAL_N;
}

DWORD FullWidthOf(DWORD standard) { return Is625Line(standard) ? 768 : 640; }
DWORD FullHeightOf(DWORD standard) { return Is625Line(standard) ? 576 : 480; }

// Clears the low four bits, so 360 becomes 352 and a multiple of 16 stays as it is.
constexpr DWORD RoundDown16(DWORD v) { return v & ~15u; }
constexpr DWORD RoundUp4(DWORD v) { return (v + 3) & ~3u; }
// Half the difference, as the signed value the block's words carry.
constexpr DWORD Centre(DWORD outer, DWORD inner) {
  // The casts matter when the inner size is the larger one: 320 and 352 give -16, where an
  // unsigned subtraction would give a huge offset.
  return static_cast<DWORD>((static_cast<LONG>(outer) - static_cast<LONG>(inner)) / 2);
}

// Fills the compression group's geometry of a requested format into a copy of the block.
void FitCompression(LumoModeParams& p, LONG fieldOrder, LONG width, LONG height, LONG* fieldMode) {
  // Relies on the caller having held the size to the standard's full picture, which keeps both
  // offsets from going negative. A PAL request of 720 by 576 with field 1 first gives a 768 by 288
  // image, a 720 by 288 window, an XOffset of 24 and two-field mode.
  const DWORD standard = p.VideoInStandard;
  const DWORD halfWidth = FullWidthOf(standard) / 2, halfHeight = FullHeightOf(standard) / 2;
  const auto w = static_cast<DWORD>(width), h = static_cast<DWORD>(height);
  p.Width = w > halfWidth ? FullWidthOf(standard) : halfWidth;
  const bool tall = h > halfHeight;
  if (tall && fieldOrder == LUMO_FIELD_ORDER_FRAMES) {
    p.Height = FullHeightOf(standard);
    *fieldMode = LUMO_FIELD_MODE_FRAME;
  } else {
    p.Height = halfHeight;
    *fieldMode = tall ? LUMO_FIELD_MODE_TWO_FIELDS : LUMO_FIELD_MODE_ONE_FIELD;
  }
  // 0 goes with a full-height frame. A picture of half height or less names a single field even in
  // frame order, and that is field 1 unless field 2 comes first.
  p.Fields = tall && fieldOrder == LUMO_FIELD_ORDER_FRAMES ? 0 : fieldOrder == LUMO_FIELD_ORDER_ID2_FIRST ? 2 : 1;
  p.XSize = p.WindowWidth = w;
  p.XOffset = Centre(p.Width, w);
  // Halved only when p.Height was set to one field above, so that window and image are in the same
  // lines before they are centred.
  p.WindowHeight = fieldOrder != LUMO_FIELD_ORDER_FRAMES && tall ? h / 2 : h;
  p.YOffset = Centre(p.Height, p.WindowHeight);
}

}  // namespace

BOOL IsHighRateBoardType(DWORD flags) {
  const DWORD type = flags & LUMO_BOARD_TYPE_MASK;
  for (DWORD t : kHighRateTypes)
    if (type == t) return TRUE;
  return FALSE;
}

void CompressedSizeBounds(UINT width, UINT height, DWORD flags, UINT* minimum, UINT* maximum) {
  // The 2.0 moves the whole product to double, so large sizes do not overflow a UINT; the casts
  // back drop the fraction. Either result pointer may be null.
  const double x = 2.0 * width * height;
  if (maximum) *maximum = static_cast<UINT>(x / (IsHighRateBoardType(flags) ? kHighRateRatio : kLowRateRatio));
  if (minimum) *minimum = static_cast<UINT>(x / kMinimumRatio);
}

void FillMjpgFormatHeader(const LumoParamsBlock* params, MjpgFormatHeader* out, LONG fieldOrder, LONG fieldMode) {
  const LumoModeParams& p = params->Params;
  std::memset(out, 0, sizeof(*out));
  BITMAPINFOHEADER& b = out->bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = static_cast<LONG>(p.WindowWidth);
  b.biHeight = static_cast<LONG>(p.WindowHeight);
  // In two-field mode the block holds the height of one field, so the header doubles it back to
  // the whole picture: 288 becomes 576.
  if (fieldOrder != LUMO_FIELD_ORDER_FRAMES && fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) b.biHeight *= 2;
  b.biPlanes = 1;
  b.biBitCount = 24;
  b.biCompression = MAKEFOURCC('M', 'J', 'P', 'G');
  const DWORD stride = RoundUp4(p.WindowWidth * 3);
  // Two thirds of the 24-bit picture, which is two bytes for each pixel: a width of 768 has a
  // stride of 2304, and 576 lines give 884736. The division comes last so that it loses nothing
  // from the stride.
  b.biSizeImage = 2 * stride * static_cast<DWORD>(b.biHeight) / 3;
  JPEGINFOHEADER& j = out->jpegHeader;
  j.JPEGSize = sizeof(JPEGINFOHEADER);
  j.JPEGProcess = JPEG_PROCESS_BASELINE;
  j.JPEGColorSpaceID = JPEG_YCbCr;
  j.JPEGBitsPerSample = 8;
  j.JPEGHSubSampling = 2;
  j.JPEGVSubSampling = 1;
}

// Reads the compression geometry in the block, so FitCompression has to run before it. Bad
// arguments are refused before anything in the block changes.
HRESULT ComputePreviewWindow(LumoParamsBlock* params, int halve, UINT standard) {
  if ((halve != 0 && halve != 1) || standard >= LUMO_STD_COUNT) return E_INVALIDARG;
  const DWORD limitWidth = FullWidthOf(standard) / 2, limitHeight = FullHeightOf(standard) / 2;
  LumoModeParams& p = params->Params;
  DWORD imageWidth = p.Width, imageHeight = p.Height;
  DWORD windowWidth = p.WindowWidth, windowHeight = p.WindowHeight;
  // Each axis is halved only while it is larger than half the standard's size. A two-field PAL
  // image of 768 by 288 becomes 384 by 288, because its height is already that of one field.
  if (halve == 1 && imageWidth > limitWidth) {
    imageWidth /= 2;
    windowWidth /= 2;
  }
  if (halve == 1 && imageHeight > limitHeight) {
    imageHeight /= 2;
    windowHeight /= 2;
  }
  p.OverlayImageWidth = RoundDown16(imageWidth);
  p.OverlayImageHeight = RoundDown16(imageHeight);
  p.OverlayWindowWidth = RoundDown16(windowWidth);
  p.OverlayWindowHeight = RoundDown16(windowHeight);
  // The crop is taken from the rounded sizes. A 720 window in a 768 image is halved to 360 in 384
  // and rounded to 352 in 384, so CropX is 16.
  p.OverlayCropX = Centre(p.OverlayImageWidth, p.OverlayWindowWidth);
  p.OverlayCropY = Centre(p.OverlayImageHeight, p.OverlayWindowHeight);
  // Bits are rounded up to whole bytes, so 15 bits count as 2 bytes and a 352 window gets a stride
  // of 704.
  p.OverlayStride = RoundUp4(p.OverlayWindowWidth * ((p.OverlayBitsPerPixel + 7) / 8));
  return S_OK;
}

HRESULT ApplyOutputFormat(HANDLE device, LumoParamsBlock* params, LONG fieldOrder, DWORD flags,
                          const BITMAPINFOHEADER* requested, LONG* fieldMode, UINT targetSize, int halve) {
  if (!params || !requested || !fieldMode) return E_POINTER;
  const DWORD standard = params->Params.VideoInStandard;
  if (standard >= LUMO_STD_COUNT) return E_INVALIDARG;
  // An empty or negative picture has no geometry to fit.
  if (requested->biWidth <= 0 || requested->biHeight <= 0) return E_INVALIDARG;
  if (static_cast<DWORD>(requested->biWidth) > FullWidthOf(standard) ||
      static_cast<DWORD>(requested->biHeight) > FullHeightOf(standard))
    return E_INVALIDARG;

  // All changes go into a copy, and the caller's block takes them over only after the driver has
  // accepted them.
  LumoParamsBlock copy = *params;
  LumoModeParams& p = copy.Params;
  FitCompression(p, fieldOrder, requested->biWidth, requested->biHeight, fieldMode);
  UINT minimum = 0, maximum = 0;
  CompressedSizeBounds(static_cast<UINT>(requested->biWidth), static_cast<UINT>(requested->biHeight), flags, &minimum,
                       &maximum);
  // Holds the wanted size to the bounds, so a target of 0 becomes the minimum.
  p.MaxFrameBytes = targetSize < minimum ? minimum : targetSize > maximum ? maximum : targetSize;
  // In two-field mode the budget of the whole picture is split: 294912 bytes become 147456 for
  // each field.
  if (*fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) p.MaxFrameBytes /= 2;

  HRESULT hr = ComputePreviewWindow(&copy, halve, standard);
  if (FAILED(hr)) return hr;
  ClearParamMasks(&copy);
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  hr = SetParams(device, &copy);
  if (FAILED(hr)) return hr;
  *params = copy;
  return S_OK;
}
