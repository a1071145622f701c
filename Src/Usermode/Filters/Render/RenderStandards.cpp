// IAMAnalogVideoEncoder: the TV standard of the board's video output.
#include "LumoRenderFilter.h"
#include "LumoRenderPreviewPin.h"

namespace {

// One bit stands for each family here, and put_TVFormat accepts more than is listed: NTSC_M_J, for
// one, falls in the same row of kStandards as NTSC_M. SECAM is left out because it depends on the
// board; get_AvailableTVFormats adds it.
constexpr LONG kOfferedFormats = AnalogVideo_NTSC_M | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60 |
                                 AnalogVideo_PAL_B | AnalogVideo_PAL_N;
// The board's encoders have no SECAM.
constexpr DWORD kEncoderBits = 0x300;

struct PictureSize {
  DWORD width, height;
};
struct OutputStandard {
  LONG formats;  // the AnalogVideo bits that choose it
  DWORD code;
};
// Each bit appears in one row only, so the order of the rows doesn't matter to StandardOf.
// FormatOfCode is the way back and must be kept in step with this table.
constexpr OutputStandard kStandards[] = {
    {AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J, LUMO_STD_NTSC},
    {AnalogVideo_NTSC_433, LUMO_STD_NTSC_443},
    {AnalogVideo_PAL_M, LUMO_STD_PAL_M},
    {AnalogVideo_PAL_60, LUMO_STD_PAL_60},
    {AnalogVideo_PAL_B | AnalogVideo_PAL_D | AnalogVideo_PAL_H | AnalogVideo_PAL_I, LUMO_STD_PAL},
    {AnalogVideo_PAL_N | AnalogVideo_PAL_N_COMBO, LUMO_STD_PAL_N},
    {AnalogVideo_SECAM_B | AnalogVideo_SECAM_D | AnalogVideo_SECAM_G | AnalogVideo_SECAM_H | AnalogVideo_SECAM_K |
         AnalogVideo_SECAM_K1 | AnalogVideo_SECAM_L,
     LUMO_STD_SECAM},
};

// The cropped picture of each line system, whole and halved.
constexpr PictureSize kCropped525 = {608, 464}, kCropped625 = {720, 540};

const OutputStandard* StandardOf(LONG format) {
  // Exactly one bit must be set. Clearing the lowest bit leaves zero only then: 0x10 & 0x0F is 0
  // and passes, while 0x30 & 0x2F is 0x20 and is refused.
  if (format == 0 || (format & (format - 1)) != 0) return nullptr;
  for (const OutputStandard& s : kStandards)
    if (s.formats & format) return &s;
  return nullptr;
}

// Several formats share a code, so a round trip can change the bit: PAL_D is set as LUMO_STD_PAL
// and reads back as PAL_B. The two ALT codes have no row in kStandards, but they still read back
// as a format.
LONG FormatOfCode(DWORD code) {
  switch (code) {
    case LUMO_STD_NTSC:
    case LUMO_STD_NTSC_ALT: return AnalogVideo_NTSC_M;
    case LUMO_STD_PAL: return AnalogVideo_PAL_B;
    case LUMO_STD_SECAM: return AnalogVideo_SECAM_B;
    case LUMO_STD_PAL_M: return AnalogVideo_PAL_M;
    case LUMO_STD_PAL_N: return AnalogVideo_PAL_N;
    case LUMO_STD_NTSC_443:
    case LUMO_STD_NTSC_443_ALT: return AnalogVideo_NTSC_433;
    case LUMO_STD_PAL_60: return AnalogVideo_PAL_60;
    default: return AnalogVideo_None;
  }
}

// Halving applies to both sides at once, so 720 by 540 becomes 360 by 270. A caller that halves
// only one direction takes just that member of the result.
PictureSize Cropped(DWORD standard, bool half) {
  const PictureSize c = LumoStandardHas480Lines(standard) ? kCropped525 : kCropped625;
  return half ? PictureSize{c.width / 2, c.height / 2} : c;
}

// The subtraction is signed so that an inner size larger than the outer gives a small negative
// offset, not half of a huge unsigned number. With 768 and 720 the result is 24.
DWORD Centre(DWORD outer, DWORD inner) {
  return static_cast<DWORD>((static_cast<LONG>(outer) - static_cast<LONG>(inner)) / 2);
}

}  // namespace

STDMETHODIMP CLumoRenderFilter::get_AvailableTVFormats(LONG* lAnalogVideoStandard) {
  if (!lAnalogVideoStandard) return E_POINTER;
  *lAnalogVideoStandard = kOfferedFormats | ((m_boardFlags & kEncoderBits) == 0 ? AnalogVideo_SECAM_B : 0);
  return S_OK;
}

STDMETHODIMP CLumoRenderFilter::get_TVFormat(LONG* plAnalogVideoStandard) {
  if (!plAnalogVideoStandard) return E_POINTER;
  CAutoLock road(&m_roadLock);
  const LONG format = FormatOfCode(m_params.Params.VideoOutStandard);
  if (format != AnalogVideo_None) *plAnalogVideoStandard = format;
  return S_OK;
}

STDMETHODIMP CLumoRenderFilter::put_TVFormat(LONG lAnalogVideoStandard) {
  // The state lock is taken before m_roadLock; code that needs both must keep this order, or two
  // threads can deadlock.
  CAutoLock lock(&m_cStateLock);
  if (!IsReady()) return E_UNEXPECTED;
  if (!IsStopped()) return E_FAIL;
  const OutputStandard* standard = StandardOf(lAnalogVideoStandard);
  if (!standard) return E_UNEXPECTED;
  if (standard->code == LUMO_STD_SECAM && (m_boardFlags & kEncoderBits) != 0) return E_UNEXPECTED;

  CAutoLock road(&m_roadLock);
  // The new geometry is built in a copy, so m_params still holds the old standard for the
  // comparison below, and the early return there simply drops the copy.
  LumoParamsBlock copy = m_params;
  LumoModeParams& p = copy.Params;
  const DWORD code = standard->code;
  const DWORD inStandard = p.VideoInStandard;
  // Whether the picture is half size is judged against the input standard, not the new output
  // standard. With a full width of 768, a picture 384 wide counts as half and one 400 wide does
  // not.
  const bool halfWidth = static_cast<DWORD>(m_format.bmiHeader.biWidth) <= LumoFullWidth(inStandard) / 2;
  const bool halfHeight = static_cast<DWORD>(m_format.bmiHeader.biHeight) <= LumoFullHeight(inStandard) / 2;
  // A nonzero offset in the old geometry is what marks a cropped picture. It has to be read before
  // the offsets are recomputed below, as p refers to the same block.
  const bool cropped = p.XOffset != 0 || p.YOffset != 0;

  p.Width = halfWidth ? LumoFullWidth(code) / 2 : LumoFullWidth(code);
  p.WindowWidth = cropped ? Cropped(code, halfWidth).width : p.Width;
  // The height is also halved when the field order is anything but whole frames, even if the
  // picture itself is full height; the width depends on the picture alone.
  const bool halfLines = halfHeight || m_fieldOrder != LUMO_FIELD_ORDER_FRAMES;
  p.Height = halfLines ? LumoFullHeight(code) / 2 : LumoFullHeight(code);
  p.WindowHeight = cropped ? Cropped(code, halfLines).height : p.Height;
  p.XOffset = Centre(p.Width, p.WindowWidth);
  p.YOffset = Centre(p.Height, p.WindowHeight);
  // This comes before the early return, so the frame period is set again even when the standard
  // stays the same.
  SetFramePeriod(LumoStandardHas480Lines(code) ? LUMO_US_PER_FRAME_525 : LUMO_US_PER_FRAME_625);
  if (code == m_params.Params.VideoOutStandard) return S_OK;

  // Masks copied from m_params are cleared before the groups to send are marked; clearing them
  // later would wipe the two set below.
  ClearParamMasks(&copy);
  p.VideoOutStandard = code;
  ComputePreviewWindow(&copy, 1, code);
  // Both groups whole: the driver applies only a group whose mask is complete.
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  return CommitParams(&copy);
}
