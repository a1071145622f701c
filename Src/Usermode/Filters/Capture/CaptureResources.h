// Resource numbers of the capture filter module: its property page's dialog and title, the
// dialog's controls and the logo bitmaps. CaptureResources.cpp holds the resources themselves.
#pragma once

inline constexpr int IDS_CAPTURE_PAGE_TITLE = 1;
inline constexpr int IDD_CAPTURE_PAGE = 106;

inline constexpr int IDC_LOGO = 103;
inline constexpr int IDC_FULL_SIZE = 1012;
inline constexpr int IDC_HALF_SIZE = 1013;
inline constexpr int IDC_BOTH_FIELDS = 1014;
inline constexpr int IDC_ONE_FIELD = 1015;
inline constexpr int IDC_CROP_NONE = 1016;
inline constexpr int IDC_CROP_TV = 1017;
inline constexpr int IDC_QUALITY = 1018;
inline constexpr int IDC_SOURCE = 1021;
inline constexpr int IDC_BRIGHTNESS = 1023;
inline constexpr int IDC_CONTRAST = 1024;
inline constexpr int IDC_SATURATION = 1027;
inline constexpr int IDC_SHARPNESS = 1028;
inline constexpr int IDC_BRIGHTNESS_EDIT = 1029;
inline constexpr int IDC_CONTRAST_EDIT = 1030;
inline constexpr int IDC_SATURATION_EDIT = 1031;
inline constexpr int IDC_SHARPNESS_EDIT = 1032;
inline constexpr int IDC_STANDARD = 1033;
inline constexpr int IDC_HUE = 1035;
inline constexpr int IDC_HUE_EDIT = 1036;
inline constexpr int IDC_VIDEO_INPUT_GROUP = 1046;
inline constexpr int IDC_FRAME_GROUP = 1047;
inline constexpr int IDC_HORIZONTAL_GROUP = 1048;
inline constexpr int IDC_VERTICAL_GROUP = 1049;
inline constexpr int IDC_CROPPING_GROUP = 1050;
inline constexpr int IDC_FRAME_SIZE = 1051;
inline constexpr int IDC_NTSC_GROUP = 1053;
inline constexpr int IDC_HUE_LABEL = 1054;
inline constexpr int IDC_UPPER_FIELD_FIRST = 1058;
inline constexpr int IDC_LOWER_FIELD_FIRST = 1059;
inline constexpr int IDC_VIDEO_LOOP = 1061;
inline constexpr int IDC_AUDIO_LOOP = 1062;
inline constexpr int IDC_VTX_LOOP = 1063;
inline constexpr int IDC_AGC = 1064;
inline constexpr int IDC_SETTINGS_LOCKED = 1065;

// Controls without an id of their own (labels and some group boxes).
inline constexpr int IDC_STATIC = -1;

inline constexpr const char* LOGO_MASK = "LOGO_MASK";
inline constexpr const char* LOGO_SMALL = "LOGO_SMALL";
