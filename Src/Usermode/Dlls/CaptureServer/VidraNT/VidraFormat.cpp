// CVidraifc's picture, sound and format members: each edits the engine's copies of the
// library's state records and applies them.
#include <algorithm>

#include "Vidraifc.h"

namespace {

struct VideoStandardRow {
  DWORD dwStandard;  // the board's code
  DWORD dwSampling;  // 'VHPR' sampling bit
  DWORD dwWidth;
  DWORD dwHeight;
};

// The row's position is the index the client passes and gets back, so a moved row needs
// VideoStandardIndexMap changed with it. The 704 and 720 rows share a sampling bit; only the width
// tells them apart.
constexpr VideoStandardRow VideoStandardTable[] = {
    {1, 0, 768, 576}, {0, 0, 640, 480}, {1, 2, 704, 576}, {0, 2, 704, 480}, {2, 0, 768, 576}, {2, 2, 704, 576},
    {3, 0, 640, 480}, {3, 2, 704, 480}, {4, 0, 768, 576}, {4, 2, 704, 576}, {5, 0, 640, 480}, {5, 2, 704, 480},
    {1, 2, 720, 576}, {0, 2, 720, 486}, {2, 2, 720, 576}, {3, 2, 720, 486}, {4, 2, 720, 576}, {5, 2, 720, 486},
};
constexpr LONG kStandardCount = sizeof(VideoStandardTable) / sizeof(VideoStandardTable[0]);

constexpr DWORD kStandardCodes = 9;  // codes 0..8 map back to an index
// Indexed by the board's code, plus 9 for the sampling bit, plus 9 more for a 720 picture. Codes 6
// to 8 have no row in the table and read as code 0 of their block.
constexpr LONG VideoStandardIndexMap[3 * kStandardCodes] = {
    1, 0, 4, 6, 8, 10, 1, 1, 1,      // square pixels
    3, 2, 5, 7, 9, 11, 3, 3, 3,      // 704 sampling
    13, 12, 14, 15, 16, 17, 13, 13, 13,  // 720 sampling
};

// From the client's source number to the board's: 2 and 3 change places, and both 7 and 8 give 8.
constexpr DWORD VideoSourceMap[] = {0, 1, 3, 2, 4, 5, 6, 8, 8};
constexpr LONG kSourceCount = sizeof(VideoSourceMap) / sizeof(VideoSourceMap[0]);

constexpr DWORD MixerInputMap[] = {1, 3, 2};
constexpr LONG kMixerInputCount = sizeof(MixerInputMap) / sizeof(MixerInputMap[0]);

DWORD ChannelModeOf(LONG channels) { return channels == 2 ? 1 : 0; }

// Picture adjustments: `which` 0..5 select these 'VHPR' adjustment slots; their maxima.
constexpr int kAdjustSlot[] = {1, 2, 3, 4, 0, 5};
constexpr LONG kAdjustCount = 6;
constexpr LONG kAdjustMaximumBase = 100;  // which 100, 110 .. 150 ask for a maximum
constexpr LONG kAdjustMaximumStep = 10;
constexpr LONG AdjustMaximum(LONG which) { return which == 5 ? 127 : 255; }

constexpr DWORD kFullFrameFlag = 1;   // standard flags bit 0: full width
constexpr DWORD kBothFieldsFlag = 2;  // bit 1: both fields
constexpr DWORD kNtscFullHeight = 486;
constexpr DWORD kNtscHeight = 480;
constexpr DWORD kWidth720 = 720;
constexpr DWORD kWidth360 = 360;

constexpr DWORD AHPR_EXTERN_GAIN = 0x2;
constexpr DWORD AHPR_GAIN_CHANGED = 0x4;
// The client's levels run from 0 to 255, the board's from 0 to 8191 with the balance centred on
// 4096; 8191 / 32 brings the full level back to 255.
constexpr LONG kMixerMax = 255;
constexpr LONG kLevelMax = 8191;
constexpr LONG kBalanceCentre = 4096;
constexpr LONG kLevelToMixer = 32;

bool AcceptedAudioFormat(LONG rate, LONG bits, LONG channels) {
  const bool rateOk = rate == 11025 || rate == 22050 || rate == 44100 || rate == 48000;
  return rateOk && (bits == 8 || bits == 16) && (channels == 1 || channels == 2);
}


}  // namespace

// The engine check has to come first, as g_pCaptureEngine may be null and is dereferenced right
// after.
bool CVidraifc::VideoOpen() { return ServerHasEngine() && g_pCaptureEngine->StreamOpen(g_pCaptureEngine->m_vids); }
bool CVidraifc::AudioOpen() { return ServerHasEngine() && g_pCaptureEngine->StreamOpen(g_pCaptureEngine->m_auds); }
bool CVidraifc::MixerOpen() { return ServerHasEngine() && g_pCaptureEngine->StreamOpen(g_pCaptureEngine->m_iaud); }

// ---- video standard and cropping ----

LONG CVidraifc::VidraCaptureSetVideoStandard(LONG index, LONG flags) {
  // Selects the standard in the hardware record first, then derives the picture size from the row
  // and the flags, and last resets the cropping, whose result is returned.
  if (!VideoOpen()) return CAPERR_STATE;
  if (index < 0 || index >= kStandardCount) return CAPERR_RANGE;
  CCaptureEngine& e = *g_pCaptureEngine;
  const VideoStandardRow& row = VideoStandardTable[index];
  // Kept as given, for VidraCaptureGetVideoStandard to hand back.
  e.m_lStandardFlags = flags;
  e.m_vhpr.dwStandard = row.dwStandard;
  e.m_vhpr.dwFlags = (e.m_vhpr.dwFlags & ~KIV_VHPR_SAMPLING_720) | row.dwSampling;
  e.ApplyVideoHardware();
  KivVideoParams& v = e.m_v0pr;
  v.dwWidth = row.dwWidth;
  v.dwHeight = row.dwHeight;
  v.dwSingleField = 0;
  if ((flags & kFullFrameFlag) == 0) v.dwWidth /= 2;
  // One field has half the lines, and 486 is brought down to 480 first. Index 13, 720 x 486, with
  // flags 0 gives 360 x 240 and a single field, where 486 / 2 would be 243.
  if ((flags & kBothFieldsFlag) == 0) {
    if (v.dwHeight == kNtscFullHeight) v.dwHeight = kNtscHeight;
    v.dwHeight /= 2;
    v.dwSingleField = 1;
  }
  e.m_bV0prChanged = true;
  e.ApplyVideoParams();
  // The new picture is captured whole.
  return VidraCaptureSetCropping(0, 0, static_cast<LONG>(v.dwWidth), static_cast<LONG>(v.dwHeight));
}

LONG CVidraifc::VidraCaptureGetVideoStandard(LONG* index, LONG* flags, LONG* width, LONG* height) {
  if (!VideoOpen()) return CAPERR_STATE;
  if (!index || !flags || !width || !height) return CAPERR_BADARG;
  const CCaptureEngine& e = *g_pCaptureEngine;
  const DWORD standard = e.m_vhpr.dwStandard;
  // The map has nine codes to a block, so a larger one would read from the next block or past the
  // end.
  if (standard >= kStandardCodes) return CAPERR_STATE;
  DWORD position = standard;
  if (e.m_vhpr.dwFlags & KIV_VHPR_SAMPLING_720) position += kStandardCodes;
  // 360 is a 720 picture at half width. Index 12 has code 1 and the sampling bit: 1 + 9 + 9 = 19,
  // and entry 19 is 12 again.
  if (e.m_v0pr.dwWidth == kWidth720 || e.m_v0pr.dwWidth == kWidth360) position += kStandardCodes;
  *index = VideoStandardIndexMap[position];
  *flags = e.m_lStandardFlags;
  *width = static_cast<LONG>(e.m_v0pr.dwWidth);
  *height = static_cast<LONG>(e.m_v0pr.dwHeight);
  return 0;
}

LONG CVidraifc::VidraCaptureSetCropping(LONG x0, LONG y0, LONG x1, LONG y1) {
  if (!VideoOpen()) return CAPERR_STATE;
  CCaptureEngine& e = *g_pCaptureEngine;
  KivVideoParams& v = e.m_v0pr;
  const LONG width = static_cast<LONG>(v.dwWidth);
  const LONG height = static_cast<LONG>(v.dwHeight);
  // x1 and y1 lie just past the rectangle, so the whole picture is 0, 0, width, height, and an
  // empty rectangle is refused. The bounds are the current size, already halved if the flags led
  // to that.
  if (!(0 <= x0 && x0 < x1 && x1 <= width && 0 <= y0 && y0 < y1 && y1 <= height)) return CAPERR_RANGE;
  v.dwCropX = static_cast<DWORD>(x0);
  v.dwCropY = static_cast<DWORD>(y0);
  v.dwCropWidth = static_cast<DWORD>(x1 - x0);
  v.dwCropHeight = static_cast<DWORD>(y1 - y0);
  e.m_bV0prChanged = true;
  e.ApplyVideoParams();
  return 0;
}

LONG CVidraifc::VidraCaptureGetCropping(LONG* x0, LONG* y0, LONG* x1, LONG* y1) {
  if (!VideoOpen()) return CAPERR_STATE;
  if (!x0 || !y0 || !x1 || !y1) return CAPERR_BADARG;
  const KivVideoParams& v = g_pCaptureEngine->m_v0pr;
  *x0 = static_cast<LONG>(v.dwCropX);
  *y0 = static_cast<LONG>(v.dwCropY);
  *x1 = static_cast<LONG>(v.dwCropX + v.dwCropWidth);
  *y1 = static_cast<LONG>(v.dwCropY + v.dwCropHeight);
  return 0;
}

// ---- frame and data rate ----

LONG CVidraifc::VidraCaptureSetFramerate(LONG fps, LONG thousandths) {
  if (!VideoOpen() || thousandths > 1000) return CAPERR_STATE;
  // Below one frame a second the frame period and the data rate have no meaning.
  if (fps < 1 || thousandths < 0) return CAPERR_RANGE;
  // Kept in thousandths of a hertz: 29 and 970 make 29970.
  g_pCaptureEngine->m_lFrameRate = fps * 1000 + thousandths;
  OnVidraCaptureDataRateChanged();
  return 0;
}

LONG CVidraifc::VidraCaptureGetFramerate(LONG* fps, LONG* thousandths) {
  if (!VideoOpen()) return CAPERR_STATE;
  if (!fps || !thousandths) return CAPERR_BADARG;
  const LONG rate = g_pCaptureEngine->FrameRate();
  *fps = rate / 1000;
  *thousandths = rate % 1000;
  return 0;
}

LONG CVidraifc::FrameBytesForDataRate() const {
  // The caller must have checked the engine. The data rate, in units of 1024 bytes a second, is
  // shared among the whole frames of a second: 600 at 25 fps gives 614400 / 25 = 24576 bytes,
  // capped by MaxFrameBytes. The product is taken in 64 bits so that it can't overflow.
  const CCaptureEngine& e = *g_pCaptureEngine;
  const LONGLONG fps = e.FrameRate() / 1000;
  if (fps < 1) return e.MaxFrameBytes();
  const LONGLONG bytes = static_cast<LONGLONG>(m_lVidraCaptureDataRate) * 1024 / fps;
  return static_cast<LONG>(std::min<LONGLONG>(bytes, e.MaxFrameBytes()));
}

void CVidraifc::OnVidraCaptureDataRateChanged() {
  if (!VideoOpen()) return;
  CCaptureEngine& e = *g_pCaptureEngine;
  if (e.FrameRate() < 1000) return;
  // The buffers are asked for at the new size before the parameters are applied. The property is
  // read back last, so it may end up different from what the client set.
  e.AllocVideoBuffers(e.VBufferCount(), FrameBytesForDataRate());
  e.m_bV0prChanged = true;
  e.ApplyVideoParams();
  // What the board will really use.
  m_lVidraCaptureDataRate = e.GetVideoDataRate();
}

// ---- audio format ----

LONG CVidraifc::VidraCaptureSetAudioformat(LONG rate, LONG bits, LONG channels) {
  // The mixer's stream is needed too, as the channel count also goes into the audio hardware
  // record.
  if (!AudioOpen() || !MixerOpen()) return CAPERR_STATE;
  if (!AcceptedAudioFormat(rate, bits, channels)) return CAPERR_BADARG;
  CCaptureEngine& e = *g_pCaptureEngine;
  WAVEFORMATEX& wfx = e.m_wawp.wfx;
  wfx.nSamplesPerSec = static_cast<DWORD>(rate);
  wfx.wBitsPerSample = static_cast<WORD>(bits);
  wfx.nChannels = static_cast<WORD>(channels);
  e.m_ahpr.dwChannelMode = ChannelModeOf(channels);
  // Bits are rounded up to whole bytes: 16-bit stereo is 2 * (23 / 8) = 4 bytes, so 44100 Hz makes
  // 176400 bytes a second. The buffer size is worked out from half of that, 88200.
  e.m_lAudioBlockAlign = channels * ((bits + 7) / 8);
  // The format's own block align follows too: left stale it contradicts the new format.
  wfx.nBlockAlign = static_cast<WORD>(e.m_lAudioBlockAlign);
  wfx.nAvgBytesPerSec = static_cast<DWORD>(e.m_lAudioBlockAlign * rate);
  if (e.AllocAudioBuffers(kDefaultAudioBufferCount, AudioBufferBytes(wfx.nAvgBytesPerSec / 2)) != 0) return CAPERR_STATE;
  e.m_bWawpChanged = true;
  e.m_bAhprChanged = true;
  // Both are applied before either result is looked at, so a failed hardware call doesn't hold
  // back the format.
  const LONG hardware = e.ApplyAudioHardware();
  const LONG format = e.ApplyWaveFormat();
  return hardware >= 0 && format >= 0 ? 0 : CAPERR_STATE;
}

LONG CVidraifc::VidraCaptureGetAudioformat(LONG* rate, LONG* bits, LONG* channels) {
  if (!AudioOpen()) return CAPERR_STATE;
  if (!rate || !bits || !channels) return CAPERR_BADARG;
  const WAVEFORMATEX& wfx = g_pCaptureEngine->m_wawp.wfx;
  *rate = static_cast<LONG>(wfx.nSamplesPerSec);
  *bits = wfx.wBitsPerSample;
  *channels = wfx.nChannels;
  return 0;
}

// ---- mixer ----

void CVidraifc::OnVidraMixerInputChanged() {
  if (!MixerOpen()) return;
  CCaptureEngine& e = *g_pCaptureEngine;
  // A known input goes to the board; another value is replaced by the input now in the record, or
  // by 0 when the map doesn't hold that.
  if (m_lVidraMixerInput >= 0 && m_lVidraMixerInput < kMixerInputCount) {
    e.m_ahpr.dwInput = MixerInputMap[m_lVidraMixerInput];
    e.m_bAhprChanged = true;
    e.ApplyAudioHardware();
    return;
  }
  m_lVidraMixerInput = 0;
  for (LONG i = 0; i < kMixerInputCount; ++i)
    if (MixerInputMap[i] == e.m_ahpr.dwInput) m_lVidraMixerInput = i;
}

void CVidraifc::OnVidraMixerExternGainChanged() {
  if (!MixerOpen()) return;
  CCaptureEngine& e = *g_pCaptureEngine;
  // Only 0 and 1 are taken; another value puts the property back to the record's gain bit.
  if (m_lVidraMixerExternGain != 0 && m_lVidraMixerExternGain != 1) {
    m_lVidraMixerExternGain = (e.m_ahpr.dwFlags & AHPR_EXTERN_GAIN) ? 1 : 0;
    return;
  }
  if (m_lVidraMixerExternGain)
    e.m_ahpr.dwFlags |= AHPR_EXTERN_GAIN;
  else
    e.m_ahpr.dwFlags &= ~AHPR_EXTERN_GAIN;
  e.m_ahpr.dwFlags |= AHPR_GAIN_CHANGED;
  e.m_bAhprChanged = true;
  e.ApplyAudioHardware();
}

LONG CVidraifc::VidraMixerSetLevel(LONG left, LONG right) {
  if (!MixerOpen()) return CAPERR_STATE;
  if (left < 0 || left > kMixerMax || right < 0 || right > kMixerMax) return CAPERR_RANGE;
  CCaptureEngine& e = *g_pCaptureEngine;
  const LONG l = left * kLevelMax / kMixerMax;
  const LONG r = right * kLevelMax / kMixerMax;
  const LONG larger = std::max(l, r);
  e.m_ahpr.dwLevel = static_cast<DWORD>(larger);
  // The louder side gives the level, and the balance moves from 4096 by the difference relative to
  // it. 128 and 255 become 4111 and 8191, so the balance is 4096 + 4080 * 4096 / 8191 = 6136.
  // Equal sides take the centre, which also keeps 0 and 0 from dividing by 0.
  e.m_ahpr.dwBalance = static_cast<DWORD>(l == r ? kBalanceCentre : kBalanceCentre + (r - l) * kBalanceCentre / larger);
  e.m_bAhprChanged = true;
  return e.ApplyAudioHardware();
}

LONG CVidraifc::VidraMixerGetLevel(LONG* left, LONG* right) {
  if (!MixerOpen()) return CAPERR_STATE;
  if (!left || !right) return CAPERR_BADARG;
  const LONG v = static_cast<LONG>(g_pCaptureEngine->m_ahpr.dwLevel);
  const LONG b = static_cast<LONG>(g_pCaptureEngine->m_ahpr.dwBalance);
  // Reverses VidraMixerSetLevel by lowering the side the balance leans away from: level 8191 and
  // balance 6136 give 8191 - 2040 * 8191 / 4096 = 4112 on the left, and 4112 / 32 is 128 again.
  const LONG l = (b > kBalanceCentre ? v - (b - kBalanceCentre) * v / kBalanceCentre : v) / kLevelToMixer;
  const LONG r = (b < kBalanceCentre ? v - (kBalanceCentre - b) * v / kBalanceCentre : v) / kLevelToMixer;
  *left = std::clamp(l, static_cast<LONG>(0), kMixerMax);
  *right = std::clamp(r, static_cast<LONG>(0), kMixerMax);
  return 0;
}

// ---- video input and picture adjustments ----

void CVidraifc::OnVidraVideoSourceChanged() {
  if (!ServerHasEngine()) return;
  if (m_lVidraVideoSource < 0 || m_lVidraVideoSource >= kSourceCount) return;
  g_pCaptureEngine->m_vhpr.dwSource = VideoSourceMap[m_lVidraVideoSource];
  g_pCaptureEngine->ApplyVideoHardware();
}

LONG CVidraifc::VidraVideoSetAdjustment(LONG which, LONG value) {
  if (!ServerHasEngine()) return CAPERR_STATE;
  if (which < 0 || which >= kAdjustCount) return CAPERR_RANGE;
  g_pCaptureEngine->m_vhpr.dwAdjust[kAdjustSlot[which]] = static_cast<DWORD>(value);
  return g_pCaptureEngine->ApplyVideoHardware() < 0 ? CAPERR_STATE : 0;
}

LONG CVidraifc::VidraVideoGetAdjustment(LONG which, LONG* value) {
  if (!ServerHasEngine() || !value) return CAPERR_STATE;
  if (which >= 0 && which < kAdjustCount) {
    *value = static_cast<LONG>(g_pCaptureEngine->m_vhpr.dwAdjust[kAdjustSlot[which]]);
    return 0;
  }
  const LONG asked = (which - kAdjustMaximumBase) / kAdjustMaximumStep;
  // 130 asks for the maximum of adjustment 3, 255, and 150 for that of 5, 127; 135 and 160 are
  // refused. The test against 100 is needed because 90 divides to -1 without a remainder and would
  // pass the other two.
  if (which >= kAdjustMaximumBase && (which - kAdjustMaximumBase) % kAdjustMaximumStep == 0 && asked < kAdjustCount) {
    *value = AdjustMaximum(asked);
    return 0;
  }
  return CAPERR_RANGE;
}
