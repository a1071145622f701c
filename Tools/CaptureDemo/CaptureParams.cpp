/*
 * Fills the driver's parameter block for one capture and derives the file's video and audio
 * formats from the same choices. CaptureBlock and SampleFormat both take the picture size from the
 * code StandardCode returns, and the block carries the result of AudioFormat, so a change of size
 * or audio format here shows on both sides. Nothing is kept between calls.
 */
#include "CaptureParams.h"

#include <cstring>

namespace CaptureDemo {

namespace {

constexpr DWORD kLevelCentre = 4096;
constexpr DWORD kColourCentre = 128;
constexpr DWORD kVideoInFlags = 0x81;
constexpr DWORD kOverlayBitsPerPixel = 16;
constexpr DWORD kAudioHead = 1;
constexpr DWORD kAudioInFlags = 1;
constexpr DWORD kJpegInfo[] = {24, 0, 2, 8, 2, 1};  // JpegInfo1 .. VerticalSubsampling

DWORD StandardCode(Standard s) { return s == Standard::Pal ? LUMO_STD_PAL : LUMO_STD_NTSC; }

}  // namespace

WAVEFORMATEX AudioFormat() {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = kAudioChannels;
  w.nSamplesPerSec = kAudioRate;
  w.wBitsPerSample = kAudioBits;
  // 2 channels of 16 bits make 4 bytes a sample frame, so the next line gives 44100 * 4 = 176400
  // bytes a second.
  w.nBlockAlign = kAudioChannels * kAudioBits / 8;
  w.nAvgBytesPerSec = kAudioRate * w.nBlockAlign;
  w.cbSize = 18;
  return w;
}

LumoParamsBlock CaptureBlock(Standard standard, FieldMode fields, int quality) {
  LumoParamsBlock c{};
  LumoModeParams& p = c.Params;
  p.Size = LUMO_PARAMS_BLOCK_SIZE;
  p.Version = LUMO_MODE_PARAMS_VERSION;

  p.OverlayBlockId = LUMO_OVERLAY_BLOCK_ID;
  p.OverlayPixelFormat = LUMO_OVERLAY_FORMAT_YUV422;
  p.OverlayReserved1 = 1;
  p.OverlayBitsPerPixel = kOverlayBitsPerPixel;

  p.VideoInStandard = StandardCode(standard);
  p.Hue = p.Saturation = p.Contrast = p.Brightness = p.Sharpness = kColourCentre;
  p.VideoInReserved2 = kLevelCentre;
  p.VideoInFlags = kVideoInFlags;
  p.VideoOutStandard = p.VideoInStandard;
  // Element 0 keeps the zero from the block's initialisation; element 6 gets the other centre
  // value below.
  for (int i = 1; i < 6; ++i) p.VideoOutReserved1[i] = kColourCentre;
  p.VideoOutReserved1[6] = kLevelCentre;

  // Whole frames go into one buffer; fields are coded one a buffer at half height.
  const DWORD width = LumoFullWidth(p.VideoInStandard), height = LumoFullHeight(p.VideoInStandard);
  // Two-fields and one-field get the same block; the difference between them shows in
  // SampleFormat.
  const DWORD bufferHeight = fields == FieldMode::Frames ? height : height / 2;
  p.DataFormat = LUMO_FORMAT_MJPEG;
  p.Fields = fields == FieldMode::Frames ? 0 : 1;
  p.Width = p.XSize = p.WindowWidth = width;
  p.Height = p.WindowHeight = bufferHeight;
  // One copy fills six consecutive DWORDs, so it relies on JpegInfo1 to VerticalSubsampling lying
  // side by side in this order.
  std::memcpy(&p.JpegInfo1, kJpegInfo, sizeof kJpegInfo);
  // Two bytes a pixel, divided by 9: a 720 by 576 buffer would get 92160 bytes, whatever the
  // quality.
  p.MaxFrameBytes = 2 * width * bufferHeight / 9;
  p.Quality = static_cast<DWORD>(quality) * 100;  // percent x 100
  ComputePreviewWindow(&c, 1, p.VideoInStandard);  // halved where larger; PAL and NTSC never fail

  p.AudioInHead = p.AudioOutHead = kAudioHead;
  p.AudioInVolume = p.AudioInBalance = p.AudioOutVolume = p.AudioOutBalance = kLevelCentre;
  for (DWORD& level : p.AudioInLevels) level = kLevelCentre;
  for (DWORD& level : p.AudioOutLevels) level = kLevelCentre;
  p.AudioInFlags = kAudioInFlags;
  p.AudioInput = LUMO_AUDIO_INPUT_1;
  p.AudioOutFlags = LUMO_AOUT_FLAG_MUTE;
  p.AudioFormat = AudioFormat();
  return c;
}

VideoFormat SampleFormat(Standard standard, FieldMode fields) {
  const DWORD code = StandardCode(standard);
  const LONG width = static_cast<LONG>(LumoFullWidth(code)), height = static_cast<LONG>(LumoFullHeight(code));
  // Two-fields keeps the full height because its sample holds both halves of the frame; the frame
  // period is the same in all modes.
  return {static_cast<LONG>(standard == Standard::Pal ? LUMO_US_PER_FRAME_625 : LUMO_US_PER_FRAME_525), width,
          fields == FieldMode::OneField ? height / 2 : height};
}

}  // namespace CaptureDemo
