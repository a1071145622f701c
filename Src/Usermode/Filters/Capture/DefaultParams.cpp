// The parameter block a board starts from when the registry holds none: PAL at full size, or
// the 525-line standard of the user's locale.
#include <cstring>

#include "BoardAccess.h"

namespace {

// Builds a complete parameter block without any stored settings. DefaultModeParams zeroes the
// block, has FillFixedModeDefaults write the values that do not depend on the board, then adds the
// standard, picture size, byte limit and field layout. The standard comes from the user's locale
// in the registry, adjusted to the decoder, and the driver version decides between separate fields
// and whole frames.
constexpr UINT kLocaleChars = 20;

struct LocaleStandard {
  DWORD locale;
  DWORD standard;
};
// Locale ids in decimal, while the registry text is parsed as hexadecimal: "0409" becomes 1033 and
// selects NTSC.
constexpr LocaleStandard kLocaleStandards[] = {
    {1033, LUMO_STD_NTSC}, {1041, LUMO_STD_NTSC},  {1054, LUMO_STD_NTSC},  {2058, LUMO_STD_NTSC},
    {3084, LUMO_STD_NTSC}, {4105, LUMO_STD_NTSC},  {1046, LUMO_STD_PAL_M}, {1036, LUMO_STD_SECAM},
    {11274, LUMO_STD_PAL_N},
};

// PAL unless the user's locale names another standard; the SAA7110 decoder has no PAL-M or
// PAL-N and gets the nearest standard it has.
DWORD StandardOfLocale(DWORD flags) {
  // One character more than is read, and zeroed, so the text stays terminated.
  char text[kLocaleChars + 1] = {};
  DWORD locale = 0;
  if (!ReadRegistryValue(HKEY_CURRENT_USER, LUMO_LOCALE_KEY, LUMO_LOCALE_VALUE, text, kLocaleChars) ||
      !ParseHex(text, kLocaleChars, &locale))
    return LUMO_STD_PAL;
  DWORD standard = LUMO_STD_PAL;
  for (const LocaleStandard& entry : kLocaleStandards)
    if (entry.locale == locale) standard = entry.standard;
  // The substitution applies only when the SAA7110 flag is set and the VPX flag is not.
  if ((flags & (LUMO_DECODER_VPX | LUMO_DECODER_SAA7110)) == LUMO_DECODER_SAA7110) {
    if (standard == LUMO_STD_PAL_M) standard = LUMO_STD_NTSC;
    if (standard == LUMO_STD_PAL_N) standard = LUMO_STD_PAL;
  }
  return standard;
}

bool Is525LineDefault(DWORD standard) { return standard == LUMO_STD_NTSC || standard == LUMO_STD_PAL_M; }

}  // namespace

void FillFixedModeDefaults(LumoModeParams* params) {
  LumoModeParams& p = *params;
  p.Size = LUMO_PARAMS_BLOCK_SIZE;
  p.Version = LUMO_MODE_PARAMS_VERSION;
  p.OverlayBlockId = LUMO_OVERLAY_BLOCK_ID;
  p.OverlayPixelFormat = LUMO_OVERLAY_FORMAT_YUV422;
  p.OverlayReserved1 = 1;
  p.OverlayBitsPerPixel = 16;
  p.Hue = p.Saturation = p.Contrast = p.Brightness = p.Sharpness = 128;
  p.VideoInReserved2 = 4096;
  p.VideoInFlags = 0x81;
  constexpr DWORD kVideoOutReserved[7] = {0, 128, 128, 128, 128, 128, 4096};
  // The copy length is that of the local array, so the target needs room for seven DWORDs.
  std::memcpy(p.VideoOutReserved1, kVideoOutReserved, sizeof(kVideoOutReserved));
  p.DataFormat = LUMO_FORMAT_MJPEG;
  p.JpegInfo1 = sizeof(JPEGINFOHEADER);
  p.JpegInfo2 = JPEG_PROCESS_BASELINE;
  p.ColorSpace = JPEG_YCbCr;
  p.BitsPerSample = 8;
  p.JpegInfo3 = 2;
  p.VerticalSubsampling = 1;
  p.Quality = 7500;
  p.AudioInHead = p.AudioOutHead = 1;
  p.AudioInVolume = p.AudioInBalance = p.AudioOutVolume = p.AudioOutBalance = 4096;
  for (int i = 0; i < 5; ++i) p.AudioInLevels[i] = p.AudioOutLevels[i] = 4096;
  p.AudioInFlags = 1;
  p.AudioInput = LUMO_AUDIO_INPUT_1;
  p.AudioOutFlags = 1;
  // The derived fields must agree: 2 channels of 16 bits make 4 bytes a sample frame, and 44100 *
  // 4 = 176400 bytes a second.
  p.AudioFormat = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 18};
}

void DefaultModeParams(LumoParamsBlock* params, const LumoDriverInfo* info, LONG* fieldOrder, LONG* fieldMode,
                       DWORD* usPerFrame, DWORD flags) {
  const bool current = info->Version != 0;
  *fieldOrder = current ? LUMO_FIELD_ORDER_ID1_FIRST : LUMO_FIELD_ORDER_FRAMES;
  *fieldMode = current ? LUMO_FIELD_MODE_TWO_FIELDS : LUMO_FIELD_MODE_FRAME;

  // Must come before the fill, or it would wipe the defaults; fields not set later stay zero.
  std::memset(params, 0, sizeof(*params));
  LumoModeParams& p = params->Params;
  FillFixedModeDefaults(&p);
  const DWORD standard = StandardOfLocale(flags);
  const bool lines525 = Is525LineDefault(standard);
  p.VideoInStandard = standard;
  // SECAM applies to the input only; the output then uses PAL.
  p.VideoOutStandard = standard == LUMO_STD_SECAM ? LUMO_STD_PAL : standard;
  p.Width = lines525 ? 640 : 768;
  p.Height = lines525 ? 480 : 576;
  *usPerFrame = lines525 ? LUMO_US_PER_FRAME_525 : LUMO_US_PER_FRAME_625;

  // Computed while Height is still the full frame's: 2 * 768 * 576 / 9 = 98304, halved to 49152
  // for two fields. After the halving of Height below it would come out too small.
  p.MaxFrameBytes = 2 * p.Width * p.Height / 9;
  if (*fieldMode == LUMO_FIELD_MODE_TWO_FIELDS) p.MaxFrameBytes /= 2;
  p.Fields = FieldsWordFor(*fieldOrder);
  if (*fieldOrder == LUMO_FIELD_ORDER_ID1_FIRST || *fieldOrder == LUMO_FIELD_ORDER_ID2_FIRST)
    p.Height = static_cast<DWORD>(static_cast<LONG>(p.Height) / 2);
  // Taken after Height may have been halved, so with separate fields a 576-line picture gets a
  // window height of 288.
  p.XSize = p.WindowWidth = p.Width;
  p.WindowHeight = p.Height;
  ComputePreviewWindow(params, 1, standard);
}
