// The capture filter's control interfaces: the analog video decoder (TV standard), the
// picture controls and the private options. Every change is made on a copy of the parameter
// block and kept only when the driver took it.
#include <cstring>

#include "LumoCaptureFilter.h"
#include "LumoCapturePin.h"

namespace {

// One row ties a DirectShow format to the driver's standard and its frame period. Rows marked
// vpxOnly count only when HasVpxDecoder() is true.
struct StandardChoice {
  LONG format;
  DWORD standard;
  DWORD usPerFrame;
  bool vpxOnly;
};

// Several formats share one driver standard, so the way back is not exact: PAL_I is stored as
// LUMO_STD_PAL and get_TVFormat then reports PAL_B. A format must equal a row's value, so a
// combination of format bits finds nothing.
constexpr StandardChoice kStandards[] = {
    {AnalogVideo_NTSC_M, LUMO_STD_NTSC, LUMO_US_PER_FRAME_525, false},
    {AnalogVideo_NTSC_M_J, LUMO_STD_NTSC, LUMO_US_PER_FRAME_525, false},
    {AnalogVideo_PAL_B, LUMO_STD_PAL, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_PAL_D, LUMO_STD_PAL, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_PAL_H, LUMO_STD_PAL, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_PAL_I, LUMO_STD_PAL, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_B, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_D, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_G, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_H, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_K, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_K1, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_SECAM_L, LUMO_STD_SECAM, LUMO_US_PER_FRAME_625, false},
    {AnalogVideo_NTSC_433, LUMO_STD_NTSC_443, LUMO_US_PER_FRAME_525, true},
    {AnalogVideo_PAL_M, LUMO_STD_PAL_M, LUMO_US_PER_FRAME_525, true},
    {AnalogVideo_PAL_60, LUMO_STD_PAL_60, LUMO_US_PER_FRAME_525, true},
    {AnalogVideo_PAL_N, LUMO_STD_PAL_N, LUMO_US_PER_FRAME_625, true},
    {AnalogVideo_PAL_N_COMBO, LUMO_STD_PAL_N, LUMO_US_PER_FRAME_625, true},
};

// Picture sizes in pixels for one line count. The cropped sizes are the windows that put_TVFormat
// centres inside the matching full or half size, and each half size is exactly half its full one.
struct StandardSizes {
  DWORD fullWidth, fullHeight, croppedWidth, croppedHeight;
  DWORD halfWidth, halfHeight, croppedHalfWidth, croppedHalfHeight;
};
constexpr StandardSizes kSizes525 = {640, 480, 608, 464, 320, 240, 304, 232};
constexpr StandardSizes kSizes625 = {768, 576, 720, 540, 384, 288, 360, 270};

const StandardSizes& SizesOf(DWORD usPerFrame) {
  return usPerFrame == LUMO_US_PER_FRAME_525 ? kSizes525 : kSizes625;
}

// Works by exclusion: a standard not named here counts as 525-line, which agrees with
// FormatOfStandard falling back to NTSC_M.
bool Is525Line(DWORD standard) {
  return standard != LUMO_STD_PAL && standard != LUMO_STD_SECAM && standard != LUMO_STD_PAL_N;
}

LONG FormatOfStandard(DWORD standard) {
  switch (standard) {
    case LUMO_STD_PAL: return AnalogVideo_PAL_B;
    case LUMO_STD_SECAM: return AnalogVideo_SECAM_B;
    case LUMO_STD_PAL_M: return AnalogVideo_PAL_M;
    case LUMO_STD_PAL_N: return AnalogVideo_PAL_N;
    case LUMO_STD_NTSC_443:
    // The alternative value has no row in kStandards, so put_TVFormat never chooses it, but it is
    // still understood when read back.
    case LUMO_STD_NTSC_443_ALT: return AnalogVideo_NTSC_433;
    case LUMO_STD_PAL_60: return AnalogVideo_PAL_60;
    default: return AnalogVideo_NTSC_M;
  }
}

// The words of the non-DirectShow settings block that options 0 to 3 switch.
DWORD* OptionWord(LumoNonDsSettings& s, DWORD option) {
  // Returns a pointer into the caller's block, so the same lookup serves reading and writing.
  // SetOption and GetOption use the result without a null test, after OptionAllowed has passed and
  // the field order has been dealt with. A new option needs its case here before OptionAllowed
  // lets it through.
  switch (option) {
    case LumoOption_AutomaticGainControl: return &s.AutomaticGainControl;
    case LumoOption_VideoLoop: return &s.VideoLoop;
    case LumoOption_AudioLoop: return &s.AudioLoop;
    case LumoOption_VtxLoop: return &s.VtxLoop;
    default: return nullptr;
  }
}

constexpr DWORD kNonDsVersion = 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// IAMAnalogVideoDecoder
// ---------------------------------------------------------------------------------------------

STDMETHODIMP CLumoCaptureFilter::get_AvailableTVFormats(LONG* formats) {
  if (!formats) return E_POINTER;
  *formats = AnalogVideo_NTSC_M | AnalogVideo_PAL_B | AnalogVideo_SECAM_B;
  // One PAL and one SECAM bit stand for their families; put_TVFormat also accepts relatives such
  // as PAL_D and SECAM_L that are not listed in this mask.
  if (HasVpxDecoder()) *formats |= AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_N | AnalogVideo_PAL_60;
  return S_OK;
}

// Changes the standard while keeping the kind of picture: full or half size, cropped or not. The
// old picture is classified by the old standard's sizes, then the matching entry of the new
// standard's sizes is taken. The filter must be ready and stopped.
STDMETHODIMP CLumoCaptureFilter::put_TVFormat(LONG format) {
  if (!IsReady()) return E_UNEXPECTED;
  if (!IsStopped()) return E_FAIL;
  const StandardChoice* choice = nullptr;
  for (const StandardChoice& c : kStandards)
    if (c.format == format && (!c.vpxOnly || HasVpxDecoder())) choice = &c;
  if (!choice) return E_UNEXPECTED;

  const DWORD oldStandard = m_params.Params.VideoInStandard;
  // Must be the old standard's sizes, since the current format was made for them. Going from NTSC
  // to PAL, a width of 320 is not above the old half width of 320, so it counts as narrow and
  // becomes 384.
  const StandardSizes& current = Is525Line(oldStandard) ? kSizes525 : kSizes625;
  const DWORD oldPeriod = m_usPerFrame;
  SetFramePeriod(choice->usPerFrame);

  LumoParamsBlock copy = m_params;
  LumoModeParams& p = copy.Params;
  const bool narrow = static_cast<DWORD>(m_format.bmiHeader.biWidth) <= current.halfWidth;
  const bool shortPicture = static_cast<DWORD>(m_format.bmiHeader.biHeight) <= current.halfHeight;
  // Cropping is not stored as a setting of its own; an offset in either direction is what marks
  // it.
  const bool cropped = p.XOffset != 0 || p.YOffset != 0;
  const StandardSizes& next = SizesOf(choice->usPerFrame);
  p.Width = narrow ? next.halfWidth : next.fullWidth;
  p.WindowWidth = cropped ? (narrow ? next.croppedHalfWidth : next.croppedWidth) : p.Width;
  // A field order other than frames forces half height, even when the current format is taller.
  const bool halfHeight = shortPicture || m_fieldOrder != LUMO_FIELD_ORDER_FRAMES;
  p.Height = halfHeight ? next.halfHeight : next.fullHeight;
  p.WindowHeight = cropped ? (halfHeight ? next.croppedHalfHeight : next.croppedHeight) : p.Height;
  // Centres the window in the picture. Cropped full-size PAL gives (768 - 720) / 2 = 24 and (576 -
  // 540) / 2 = 18; without cropping both offsets are 0.
  p.XOffset = (p.Width - p.WindowWidth) / 2;
  p.YOffset = (p.Height - p.WindowHeight) / 2;
  p.VideoInStandard = choice->standard;
  // Moving between formats that share a standard, such as PAL_B and PAL_I, ends here: the copy is
  // dropped and the driver is not asked.
  if (choice->standard == oldStandard) return S_OK;

  // Not the groups' full masks: the driver keeps both groups, and the new standard and
  // geometry reach the board with the next capture set-up.
  ClearParamMasks(&copy);
  p.VideoInMask = 1;
  p.CompressionMask = 2;
  const HRESULT hr = CommitParams(&copy);
  if (FAILED(hr)) SetFramePeriod(oldPeriod);  // a refused standard leaves the filter's timing as it was
  return hr;
}

STDMETHODIMP CLumoCaptureFilter::get_TVFormat(LONG* format) {
  if (!format) return E_POINTER;
  *format = FormatOfStandard(m_params.Params.VideoInStandard);
  return S_OK;
}

STDMETHODIMP CLumoCaptureFilter::get_NumberOfLines(LONG* lines) {
  // Counts the lines of the window and not of the whole picture: a cropped full-height PAL picture
  // has 540, not 576.
  if (!lines) return E_POINTER;
  *lines = static_cast<LONG>(m_params.Params.WindowHeight);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IAMVideoProcAmp
// ---------------------------------------------------------------------------------------------

DWORD* CLumoCaptureFilter::ProcAmpWord(LumoParamsBlock* params, LONG property) {
  // The pointer leads into the block passed in: Get reads the filter's own block through it, Set
  // writes to a copy. Null means the property is not supported, which the callers turn into
  // E_INVALIDARG.
  LumoModeParams& p = params->Params;
  switch (property) {
    case VideoProcAmp_Brightness: return &p.Brightness;
    case VideoProcAmp_Contrast: return &p.Contrast;
    case VideoProcAmp_Hue: return &p.Hue;
    case VideoProcAmp_Saturation: return &p.Saturation;
    case VideoProcAmp_Sharpness: return &p.Sharpness;
    default: return nullptr;
  }
}

STDMETHODIMP CLumoCaptureFilter::GetRange(LONG property, LONG* pMin, LONG* pMax, LONG* pStep, LONG* pDefault,
                                          LONG* pCapsFlags) {
  if (!pMin || !pMax || !pStep || !pDefault || !pCapsFlags) return E_POINTER;
  if (!IsReady()) return E_UNEXPECTED;
  // The lookup serves only to test the property; the supported ones share a single range.
  if (!ProcAmpWord(&m_params, property)) return E_INVALIDARG;
  *pMin = LUMO_PROCAMP_MIN;
  *pMax = LUMO_PROCAMP_MAX;
  *pStep = 1;
  *pDefault = LUMO_PROCAMP_DEFAULT;
  return S_OK;
}

STDMETHODIMP CLumoCaptureFilter::Get(LONG property, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  if (!IsReady()) return E_UNEXPECTED;
  const DWORD* word = ProcAmpWord(&m_params, property);
  if (!word) return E_INVALIDARG;
  *value = static_cast<LONG>(*word);
  return S_OK;
}

STDMETHODIMP CLumoCaptureFilter::Set(LONG property, LONG value, LONG) {
  if (!IsReady()) return E_UNEXPECTED;
  if (value < LUMO_PROCAMP_MIN || value > LUMO_PROCAMP_MAX) return E_INVALIDARG;
  LumoParamsBlock copy = m_params;
  DWORD* word = ProcAmpWord(&copy, property);
  if (!word) return E_INVALIDARG;
  // Masks copied from the filter's block could name other groups, so they are cleared and only the
  // video input group is marked for this change.
  ClearParamMasks(&copy);
  *word = static_cast<DWORD>(value);
  copy.Params.VideoInMask = LUMO_MASK_VIDEO_IN;
  return CommitParams(&copy);
}

// ---------------------------------------------------------------------------------------------
// ILumoCaptureOptions
// ---------------------------------------------------------------------------------------------

BOOL CLumoCaptureFilter::BoardModeAllowsSettings() {
  // Asks the driver afresh, into a local block, so the filter's stored driver information stays as
  // it is. A failed query counts as not allowed.
  LumoDriverInfo scratch{};
  scratch.Size = LUMO_DRIVER_INFO_SIZE;
  if (FAILED(GetDriverInfo(m_device, &scratch))) return FALSE;
  return scratch.RunState == LUMO_RUN_READY || scratch.RunState == LUMO_RUN_NONE;
}

BOOL CLumoCaptureFilter::OptionAllowed(DWORD option) {
  // Gain control may change in any run state and costs no query. For the others the range test
  // comes first, so an unknown option is refused without asking the driver.
  if (option == LumoOption_AutomaticGainControl) return TRUE;
  return option <= LumoOption_FieldOrder && BoardModeAllowsSettings();
}

HRESULT CLumoCaptureFilter::ReadNonDsSettings(LumoNonDsSettings* settings) {
  *settings = LumoNonDsSettings{};
  // The block is sent as well as filled, so size and version must be in place before the call.
  settings->Size = sizeof(*settings);
  settings->Version = kNonDsVersion;
  return GetNonDsSettings(m_device, settings);
}

STDMETHODIMP CLumoCaptureFilter::SetOption(DWORD option, const LONG* value) {
  if (!value) return E_POINTER;
  if (!OptionAllowed(option)) return E_FAIL;
  if (option == LumoOption_FieldOrder) {
    if (*value != LUMO_FIELD_ORDER_ID1_FIRST && *value != LUMO_FIELD_ORDER_ID2_FIRST) return E_FAIL;
    // The field order lives in the filter alone and the driver is not told here; put_TVFormat
    // reads it when it chooses the height.
    m_fieldOrder = *value;
    return S_OK;
  }
  // The driver takes the settings as one block, so the current ones are read first and a single
  // word is changed; the other words go back as they came. Only the lowest bit of the value
  // counts: 3 switches on, 2 switches off.
  LumoNonDsSettings settings;
  if (FAILED(ReadNonDsSettings(&settings))) return E_FAIL;
  *OptionWord(settings, option) = static_cast<DWORD>(*value) & 1;
  return SUCCEEDED(SetNonDsSettings(m_device, &settings)) ? S_OK : E_FAIL;
}

STDMETHODIMP CLumoCaptureFilter::GetOption(DWORD option, LONG* value) {
  if (!value) return E_POINTER;
  if (!OptionAllowed(option)) return E_FAIL;
  if (option == LumoOption_FieldOrder) {
    *value = m_fieldOrder;
    return S_OK;
  }
  LumoNonDsSettings settings;
  if (FAILED(ReadNonDsSettings(&settings))) return E_FAIL;
  *value = static_cast<LONG>(*OptionWord(settings, option));
  return S_OK;
}

// Hands out plain object pointers, not interfaces obtained by QueryInterface. No AddRef is made
// here, so the caller must not release them, and must cast each to the class that belongs to its
// index.
STDMETHODIMP CLumoCaptureFilter::GetInternalObject(DWORD index, void** object) {
  if (!object) return E_POINTER;
  switch (index) {
    case 0: *object = this; return S_OK;
    case 1: *object = m_capturePin; return S_OK;
    case 2: *object = m_previewPin; return S_OK;
    default: return E_FAIL;
  }
}
