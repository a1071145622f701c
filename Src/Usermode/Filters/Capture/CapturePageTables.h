// What the capture property page's handlers and its refresh share: which control stands for
// which picture control or option, the entries of the standard combo box, the crossbar inputs'
// names and the capture sizes of each standard.
#pragma once

#include "CaptureResources.h"
#include "DirectShow/AmCapture.h"
#include "DirectShow/AmVideo.h"
#include "DirectShow/BaseClasses/MType.h"
#include "LumoCaptureFilter.h"
#include "StandardSizes.h"

struct PictureControl {
  LONG property;
  int trackbar;
  int edit;
};
// In the order the page sets them up and refreshes them.
inline constexpr PictureControl kPictureControls[] = {
    {VideoProcAmp_Brightness, IDC_BRIGHTNESS, IDC_BRIGHTNESS_EDIT},
    {VideoProcAmp_Hue, IDC_HUE, IDC_HUE_EDIT},
    {VideoProcAmp_Saturation, IDC_SATURATION, IDC_SATURATION_EDIT},
    {VideoProcAmp_Sharpness, IDC_SHARPNESS, IDC_SHARPNESS_EDIT},
    {VideoProcAmp_Contrast, IDC_CONTRAST, IDC_CONTRAST_EDIT},
};

// The picture control whose trackbar or edit (`kind`) the control is, or null.
inline const PictureControl* PictureControlOf(int control, int PictureControl::*kind) {
  for (const PictureControl& c : kPictureControls)
    if (c.*kind == control) return &c;
  return nullptr;
}

struct OptionBox {
  int control;
  DWORD option;
  LumoOptionMirrorSlot slot;
};
inline constexpr OptionBox kOptionBoxes[] = {
    {IDC_VIDEO_LOOP, LumoOption_VideoLoop, LumoMirror_VideoLoop},
    {IDC_AUDIO_LOOP, LumoOption_AudioLoop, LumoMirror_AudioLoop},
    {IDC_VTX_LOOP, LumoOption_VtxLoop, LumoMirror_VtxLoop},
    {IDC_AGC, LumoOption_AutomaticGainControl, LumoMirror_AutomaticGainControl},
};

inline const OptionBox* OptionBoxOf(int control) {
  for (const OptionBox& b : kOptionBoxes)
    if (b.control == control) return &b;
  return nullptr;
}

inline LumoOptionMirrorSlot MirrorSlotOf(DWORD option) {
  for (const OptionBox& b : kOptionBoxes)
    if (b.option == option) return b.slot;
  return LumoMirror_AutomaticGainControl;
}

// An entry of the standard combo box: shown when the decoder offers any of `offered`, standing
// for `value`.
struct StandardEntry {
  const char* name;
  LONG offered;
  LONG value;
};
inline constexpr LONG kAnySecam = AnalogVideo_SECAM_B | AnalogVideo_SECAM_D | AnalogVideo_SECAM_G |
                                  AnalogVideo_SECAM_H | AnalogVideo_SECAM_K | AnalogVideo_SECAM_K1 |
                                  AnalogVideo_SECAM_L | AnalogVideo_SECAM_L1;
inline constexpr StandardEntry kStandardEntries[] = {
    {"NTSC", AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J, AnalogVideo_NTSC_M},
    {"PAL", AnalogVideo_PAL_B | AnalogVideo_PAL_D | AnalogVideo_PAL_H | AnalogVideo_PAL_I, AnalogVideo_PAL_B},
    {"SECAM", kAnySecam, AnalogVideo_SECAM_B},
    {"PAL_M", AnalogVideo_PAL_M, AnalogVideo_PAL_M},
    {"PAL_N", AnalogVideo_PAL_N | AnalogVideo_PAL_N_COMBO, AnalogVideo_PAL_N},
    {"NTSC_433", AnalogVideo_NTSC_433, AnalogVideo_NTSC_433},
    {"PAL 60", AnalogVideo_PAL_60, AnalogVideo_PAL_60},
};

struct SourceName {
  LONG type;
  const char* name;
};
inline constexpr SourceName kSourceNames[] = {
    {PhysConn_Video_Composite, "Composite"},
    {PhysConn_Video_SVideo, "S-Video"},
    {PhysConn_Video_AUX, "Internal"},
};

inline constexpr LONG kStandards525 =
    AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60;
// The standards whose decoders have a hue control.
inline constexpr LONG kStandardsWithHue = AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_NTSC_433;

inline const StandardSizes& SizesOfStandard(LONG standard) {
  return (standard & kStandards525) ? kSizes525 : kSizes625;
}

// A format is cropped when its width is neither the half nor the full width of its standard.
inline bool IsCroppedWidth(const StandardSizes& sizes, LONG width) {
  return width != static_cast<LONG>(sizes.halfWidth) && width != static_cast<LONG>(sizes.fullWidth);
}

inline LONG FrameWidth(const StandardSizes& sizes, bool full, bool cropped) {
  if (full) return static_cast<LONG>(cropped ? sizes.croppedWidth : sizes.fullWidth);
  return static_cast<LONG>(cropped ? sizes.croppedHalfWidth : sizes.halfWidth);
}

inline LONG FrameHeight(const StandardSizes& sizes, bool full, bool cropped) {
  if (full) return static_cast<LONG>(cropped ? sizes.croppedHeight : sizes.fullHeight);
  return static_cast<LONG>(cropped ? sizes.croppedHalfHeight : sizes.halfHeight);
}

inline const BITMAPINFOHEADER& BitmapOf(const CMediaType& format) {
  return reinterpret_cast<const VIDEOINFOHEADER*>(format.Format())->bmiHeader;
}
