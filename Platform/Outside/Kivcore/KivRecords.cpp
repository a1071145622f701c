// The records of a driver object and its streams, and the driver's parameter blocks made from
// them.
#include <algorithm>
#include <cstring>

#include "KivSession.h"

namespace Kiv {

namespace {

constexpr DWORD kDefaultStandard = LUMO_STD_PAL;
constexpr DWORD kNeutralAdjust = 128;
// Centre of the level and balance scales; the default for recording and the fixed setting for
// playback.
constexpr DWORD kLevelCentre = 4096;
// 0x47000 is 290816 bytes, used when a client sets 'V0PR' with a frame size of 0. Other sizes are
// clamped between kMinFrameBytes, 16384, and the driver's buffer limit.
constexpr DWORD kDefaultMaxFrameBytes = 0x47000;
constexpr DWORD kMinFrameBytes = 0x4000;
constexpr DWORD kOverlayBitsPerPixel = 16;
constexpr DWORD kQuality = 7500;  // percent x 100
constexpr DWORD kBitsPerSample = 8;
constexpr DWORD kVerticalSubsampling = 1;
constexpr DWORD kAudioRate = 44100;
constexpr WORD kAudioChannels = 2;
constexpr WORD kAudioBits = 16;
// 400000 units are 40 ms, or 25 frames a second; the 333666 of the 525-line standards is about
// 33.37 ms, or 29.97 frames a second.
constexpr DWORD kPeriod625 = 400000;  // 100 ns a frame
constexpr DWORD kPeriod525 = 333666;
constexpr DWORD kMjpg = KivTag('M', 'J', 'P', 'G');
constexpr DWORD kJpegProcessBaseline = 0;
constexpr DWORD kJpegYCbCr = 1;

// Replaces the whole record, so it has to come before any field is set.
template <typename R>
void Head(R& record, DWORD tag) {
  record = KivRecord<R>(tag);
}

}  // namespace

// Accepts PCM in mono or stereo, 8 or 16 bits, 8000 to 48000 Hz, and only if the derived fields
// agree. For 16-bit stereo at 44100 Hz the block must be 2 * 16 / 8 = 4 bytes and the rate 44100 *
// 4 = 176400 bytes a second. TakeAudio cuts its data by nBlockAlign, so a wrong value would split
// sample frames.
bool PlayableWave(const WAVEFORMATEX& w) {
  if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels < 1 || w.nChannels > 2) return false;
  if (w.wBitsPerSample != 8 && w.wBitsPerSample != 16) return false;
  if (w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 48000) return false;
  return w.nBlockAlign == w.nChannels * w.wBitsPerSample / 8 && w.nAvgBytesPerSec == w.nSamplesPerSec * w.nBlockAlign;
}

void Session::DefaultRecords() {
  Head(v0pr_, KIV_V0PR);
  v0pr_.dwSingleField = 1;
  v0pr_.dwWidth = v0pr_.dwCropWidth = LumoFullWidth(kDefaultStandard);
  // A single field has half the lines of a frame, the same limit SetStreamState puts on
  // single-field pictures.
  v0pr_.dwHeight = v0pr_.dwCropHeight = LumoFullHeight(kDefaultStandard) / 2;
  v0pr_.dwMaxFrameBytes = kDefaultMaxFrameBytes;
  Head(vhpr_, KIV_VHPR);
  vhpr_.dwStandard = kDefaultStandard;
  std::fill(std::begin(vhpr_.dwAdjust), std::end(vhpr_.dwAdjust), kNeutralAdjust);
  Head(wawp_, KIV_WAWP);
  wawp_.wfx = {WAVE_FORMAT_PCM, kAudioChannels, kAudioRate, kAudioRate * kAudioChannels * kAudioBits / 8,
               kAudioChannels * kAudioBits / 8, kAudioBits, 0};
  Head(ahpr_, KIV_AHPR);
  ahpr_.dwChannelMode = 1;
  ahpr_.dwLevel = ahpr_.dwBalance = kLevelCentre;
  Head(ovpr_, KIV_OVPR);
  ovpr_.dwStatus = KIV_OVERLAY_NO_WINDOW;
  Head(hwnd_, KIV_HWND);
  Head(updt_, KIV_UPDT);
  Head(allp_, KIV_ALLP);
  allp_.dwStandard = kDefaultStandard;
  Head(vhbs_, KIV_VHBS);
}

// The model follows from the decoder flag and, with that decoder, from whether the board has
// audio; the audio bits of the board flags are passed through beside it.
DWORD Session::CapabilityWord() const {
  const DWORD flags = device_.Flags();
  DWORD model = KIV_MODEL_TARN;
  if (flags & LUMO_DECODER_VPX) model = device_.HasAudio() ? KIV_MODEL_TARN_PLUS : KIV_MODEL_VELA_PLUS;
  return model | (flags & KIV_CAPS_AUDIO_MASK);
}

// In play mode a duration set with 'VHBS' wins over that of the standard. StampOf divides buffer
// times by this: at 400000, a time of 800000 becomes 800000 / 400000 + 1 = stamp 3.
DWORD Session::FramePeriod100ns() const {
  if (mode_ == KIV_WORK_PLAY && vhbs_.qwFrameDuration) return static_cast<DWORD>(vhbs_.qwFrameDuration);
  return LumoStandardHas480Lines(vhpr_.dwStandard) ? kPeriod525 : kPeriod625;
}

DWORD Session::MaxFrameBytes() const { return v0pr_.dwMaxFrameBytes; }

// The record's tag selects what is copied out. The check must come first, since the copies write a
// full record through the caller's pointer.
LONG Session::GetState(KIVSTATE* state) const {
  if (!KivRecordFits(state, 0)) return KIV_ERR_PARAM;
  Lock lock(*this);
  switch (state->dwTag) {
    case KIV_CAPS: {
      KivCaps caps{};
      // The caller's record is read in first so that only dwCaps changes in it.
      std::memcpy(&caps, state, sizeof caps);
      caps.dwCaps = CapabilityWord();
      std::memcpy(state, &caps, sizeof caps);
      return KIV_OK;
    }
    case KIV_ALLP: std::memcpy(state, &allp_, sizeof allp_); return KIV_OK;
    default: std::memcpy(state, &vhbs_, sizeof vhbs_); return KIV_OK;
  }
}

LONG Session::SetState(const KIVSTATE* state) {
  if (!KivRecordFits(state, 0)) return KIV_ERR_PARAM;
  Lock lock(*this);
  switch (state->dwTag) {
    case KIV_CAPS: return KIV_OK;  // nothing of the capabilities can be set
    case KIV_ALLP: {
      KivAllParams allp;
      std::memcpy(&allp, state, sizeof allp);
      if (allp.dwStandard >= LUMO_STD_COUNT) return KIV_ERR_PARAM;
      allp_ = allp;
      // The frame period and the parameter blocks take the standard from vhpr_, so storing it in
      // allp_ alone would not reach the driver.
      vhpr_.dwStandard = allp.dwStandard;
      return KIV_OK;
    }
    default: {
      KivFrameBase base;
      std::memcpy(&base, state, sizeof base);
      // FramePeriod100ns narrows the duration to 32 bits and StampOf divides by it, so neither
      // zero nor a larger value may be stored.
      if (base.qwFrameDuration == 0 || base.qwFrameDuration > 0xFFFFFFFFu) return KIV_ERR_PARAM;
      vhbs_ = base;
      return KIV_OK;
    }
  }
}

LONG Session::GetStreamState(const Stream* s, KIVSTATE* state) const {
  if (!KivRecordFits(state, s->Kind)) return KIV_ERR_PARAM;
  Lock lock(*this);
  switch (state->dwTag) {
    case KIV_V0PR: std::memcpy(state, &v0pr_, sizeof v0pr_); return KIV_OK;
    // Built afresh from v0pr_ on each call and stored nowhere, so it follows every change of
    // picture size. Setting it ends in the default case of SetStreamState and is refused.
    case KIV_BMHP: {
      KivBitmapParams b{};
      Head(b, KIV_BMHP);
      BITMAPINFOHEADER& bmi = b.format.bmi;
      bmi.biSize = sizeof bmi;
      bmi.biWidth = static_cast<LONG>(v0pr_.dwWidth);
      bmi.biHeight = static_cast<LONG>(v0pr_.dwHeight);
      bmi.biPlanes = 1;
      bmi.biBitCount = 24;
      bmi.biCompression = kMjpg;
      bmi.biSizeImage = v0pr_.dwMaxFrameBytes;
      // The JPEG part is whatever follows the bitmap header within the format.
      b.format.JPEGSize = sizeof b.format - sizeof bmi;
      b.format.JPEGProcess = kJpegProcessBaseline;
      b.format.JPEGColorSpaceID = kJpegYCbCr;
      b.format.JPEGBitsPerSample = kBitsPerSample;
      b.format.JPEGHSubSampling = 2;
      b.format.JPEGVSubSampling = kVerticalSubsampling;
      b.format.dwFieldsPerFrame = v0pr_.dwSingleField ? 1 : 2;
      std::memcpy(state, &b, sizeof b);
      return KIV_OK;
    }
    case KIV_FRMS: {
      KivFrameCounts counts{};
      Head(counts, KIV_FRMS);
      counts.dwDrawn = drawn_;
      // The driver is asked for its loss count only while a stream runs; otherwise the count is 0.
      counts.dwSkipped = started_ ? device_.FramesLost() : 0;
      // Buffers still waiting and those already handed to the driver both count as queued.
      counts.dwQueued = static_cast<DWORD>(s->Queue.size() + s->Driver.size());
      std::memcpy(state, &counts, sizeof counts);
      return KIV_OK;
    }
    case KIV_ALLP: std::memcpy(state, &allp_, sizeof allp_); return KIV_OK;
    case KIV_VHPR: std::memcpy(state, &vhpr_, sizeof vhpr_); return KIV_OK;
    case KIV_WAWP: std::memcpy(state, &wawp_, sizeof wawp_); return KIV_OK;
    case KIV_AHPR: std::memcpy(state, &ahpr_, sizeof ahpr_); return KIV_OK;
    case KIV_OVPR: std::memcpy(state, &ovpr_, sizeof ovpr_); return KIV_OK;
    case KIV_HWND: std::memcpy(state, &hwnd_, sizeof hwnd_); return KIV_OK;
    default: std::memcpy(state, &updt_, sizeof updt_); return KIV_OK;
  }
}

// Records with limits are copied to a local and checked before they replace the stored one, so a
// refused call changes nothing. Only 'HWND' and 'UPDT' leave the switch by break and reach the
// status report at the end; the other cases return directly.
LONG Session::SetStreamState(Stream* s, const KIVSTATE* state) {
  if (!KivRecordFits(state, s->Kind)) return KIV_ERR_PARAM;
  DWORD status = ovpr_.dwStatus;
  {
    Lock lock(*this);
    switch (state->dwTag) {
      case KIV_V0PR: {
        // The picture format is fixed while a stream runs, because the driver was set up with it
        // at the start.
        if (started_) return KIV_ERR_STATE;
        KivVideoParams v;
        std::memcpy(&v, state, sizeof v);
        const DWORD width = LumoFullWidth(vhpr_.dwStandard), height = LumoFullHeight(vhpr_.dwStandard);
        if (v.dwWidth == 0 || v.dwWidth > width || v.dwHeight == 0 || v.dwHeight > height) return KIV_ERR_PARAM;
        // With a full height of 576 lines, a single-field picture may have at most 288.
        if (v.dwSingleField && v.dwHeight > height / 2) return KIV_ERR_PARAM;
        // The largest frame the driver's buffers hold.
        v.dwMaxFrameBytes = std::clamp<DWORD>(v.dwMaxFrameBytes ? v.dwMaxFrameBytes : kDefaultMaxFrameBytes,
                                              kMinFrameBytes, LUMO_VIDEO_BUFFER_MAX);
        v0pr_ = v;
        return KIV_OK;
      }
      case KIV_ALLP: std::memcpy(&allp_, state, sizeof allp_); return KIV_OK;
      case KIV_VHPR: {
        KivVideoHardware v;
        std::memcpy(&v, state, sizeof v);
        if (v.dwStandard >= LUMO_STD_COUNT) return KIV_ERR_PARAM;
        // While a stream runs, the record may still be set as long as it names the same standard.
        if (started_ && v.dwStandard != vhpr_.dwStandard) return KIV_ERR_STATE;
        vhpr_ = v;
        // A picture of the old standard that the new one cannot hold shrinks to it.
        v0pr_.dwWidth = std::min(v0pr_.dwWidth, LumoFullWidth(v.dwStandard));
        // Going from 576 to 480 lines, a full-height single-field picture of 288 lines becomes 480
        // / 2 = 240; a smaller one keeps its height.
        v0pr_.dwHeight = std::min(v0pr_.dwHeight, LumoFullHeight(v.dwStandard) / (v0pr_.dwSingleField ? 2 : 1));
        allp_.dwStandard = v.dwStandard;
        return KIV_OK;
      }
      case KIV_WAWP: {
        if (started_) return KIV_ERR_STATE;
        KivWaveParams w;
        std::memcpy(&w, state, sizeof w);
        if (!PlayableWave(w.wfx)) return KIV_ERR_PARAM;
        // Only the wave format is taken over; the rest of wawp_ keeps its own header.
        wawp_.wfx = w.wfx;
        return KIV_OK;
      }
      case KIV_AHPR: {
        KivAudioHardware a;
        std::memcpy(&a, state, sizeof a);
        if (a.dwLevel > LUMO_AUDIO_LEVEL_MAX || a.dwBalance > LUMO_AUDIO_LEVEL_MAX || a.dwChannelMode > 1)
          return KIV_ERR_PARAM;
        ahpr_ = a;
        return KIV_OK;
      }
      case KIV_HWND:
        std::memcpy(&hwnd_, state, sizeof hwnd_);
        ovpr_.dwStatus = hwnd_.hWnd ? KIV_OVERLAY_RUNNING : KIV_OVERLAY_NO_WINDOW;
        break;
      case KIV_UPDT:
        std::memcpy(&updt_, state, sizeof updt_);
        // Showing or hiding matters only once a window is set; without one the status stays as it
        // was.
        if (hwnd_.hWnd) ovpr_.dwStatus = updt_.dwShow ? KIV_OVERLAY_RUNNING : KIV_OVERLAY_OFF;
        break;
      default: return KIV_ERR_PARAM;  // 'OVPR' is read only
    }
  }
  // Sent only on a real change, and after the block above has ended, so its lock is no longer held
  // while the receiver runs.
  if (ovpr_.dwStatus != status) {
    KivStatus report{};
    Head(report, KIV_STAT);
    report.dwStream = KIV_STREAM_OVRL;
    report.dwStatus = ovpr_.dwStatus;
    TellDriver(KIV_MSG_DRIVER_STATUS, WordOf(&report));
  }
  return KIV_OK;
}

// Builds a full block from the current records. A group counts as requested when its mask is set:
// here overlay, video in and compression. The audio masks stay 0, and StartCapture or StartPlay
// adds them when there is an audio stream; the audio values are filled in regardless.
LumoModeParams Session::CaptureBlock() const {
  LumoModeParams p{};
  p.Size = LUMO_MODE_PARAMS_SIZE;
  p.Version = LUMO_MODE_PARAMS_VERSION;
  // The overlay group is required with every mode request; it stays disabled.
  p.OverlayBlockId = LUMO_OVERLAY_BLOCK_ID;
  p.OverlayPixelFormat = LUMO_OVERLAY_FORMAT_YUV422;
  p.OverlayBitsPerPixel = kOverlayBitsPerPixel;
  p.OverlayMask = LUMO_MASK_OVERLAY;
  p.VideoInStandard = p.VideoOutStandard = vhpr_.dwStandard;
  p.VideoInput = vhpr_.dwSource;
  // dwAdjust is ordered hue, saturation, contrast, brightness, sharpness.
  p.Hue = vhpr_.dwAdjust[0];
  p.Saturation = vhpr_.dwAdjust[1];
  p.Contrast = vhpr_.dwAdjust[2];
  p.Brightness = vhpr_.dwAdjust[3];
  p.Sharpness = vhpr_.dwAdjust[4];
  p.VideoInFlags = LUMO_VIN_FLAG_AGC | ((vhpr_.dwFlags & KIV_VHPR_SAMPLING_720) ? LUMO_VIN_FLAG_720 : 0);
  p.VideoInMask = LUMO_MASK_VIDEO_IN;
  p.DataFormat = LUMO_FORMAT_MJPEG;
  // 1 means one field per frame. TakeVideo reads this back from block_ to decide whether stamps
  // count fields or frames.
  p.Fields = v0pr_.dwSingleField ? 1 : 0;
  p.Width = p.XSize = p.WindowWidth = v0pr_.dwWidth;
  p.Height = p.WindowHeight = v0pr_.dwHeight;
  p.BitsPerSample = kBitsPerSample;
  p.VerticalSubsampling = kVerticalSubsampling;
  p.Quality = kQuality;
  p.CompressionMask = LUMO_MASK_COMPRESSION;
  p.AudioInVolume = ahpr_.dwLevel;
  p.AudioInBalance = ahpr_.dwBalance;
  p.AudioOutVolume = p.AudioOutBalance = kLevelCentre;
  p.AudioInput = ahpr_.dwInput ? LUMO_AUDIO_INPUT_3 : LUMO_AUDIO_INPUT_1;
  p.AudioFormat = wawp_.wfx;
  return p;
}

// Starts from the capture block and swaps the video-in group for video out; overlay and
// compression stay requested.
LumoModeParams Session::PlayBlock() const {
  LumoModeParams p = CaptureBlock();
  p.VideoInMask = p.AudioInMask = 0;
  p.VideoOutMask = LUMO_MASK_VIDEO_OUT;
  const DWORD fullHeight = LumoFullHeight(vhpr_.dwStandard);
  // Without a usable play format the picture size of v0pr_ remains. A negative biHeight marks a
  // top-down bitmap, so its magnitude is used, and both dimensions are limited to the standard's
  // full picture.
  if (playFormat_.biWidth > 0 && playFormat_.biHeight != 0) {
    const DWORD height = static_cast<DWORD>(playFormat_.biHeight < 0 ? -playFormat_.biHeight : playFormat_.biHeight);
    p.Width = p.XSize = p.WindowWidth = std::min<DWORD>(static_cast<DWORD>(playFormat_.biWidth), LumoFullWidth(vhpr_.dwStandard));
    p.Height = p.WindowHeight = std::min(height, fullHeight);
  }
  // Decided by the final height, not by dwSingleField: with 576 full lines, a height of 288 plays
  // as single fields, while 289 or more plays as whole frames.
  p.Fields = p.Height <= fullHeight / 2 ? 1 : 0;
  return p;
}

}  // namespace Kiv
