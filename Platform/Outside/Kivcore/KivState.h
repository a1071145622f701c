// The state records of the capture interface library: a size, a tag and a payload. Callers
// keep whole records and read them back after writing them, so every layout is fixed byte for
// byte (i386, little-endian).
#pragma once

#include <cstddef>

#include "Win/MmReg.h"
#include "Win/WinGdi.h"
#include "Win/WinTypes.h"

constexpr DWORD KivTag(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | static_cast<DWORD>(static_cast<BYTE>(b)) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(c)) << 16 | static_cast<DWORD>(static_cast<BYTE>(d)) << 24;
}

// Stream kinds.
inline constexpr DWORD KIV_STREAM_VIDS = KivTag('v', 'i', 'd', 's');
inline constexpr DWORD KIV_STREAM_AUDS = KivTag('a', 'u', 'd', 's');
inline constexpr DWORD KIV_STREAM_IVID = KivTag('I', 'V', 'I', 'D');
inline constexpr DWORD KIV_STREAM_IAUD = KivTag('I', 'A', 'U', 'D');
inline constexpr DWORD KIV_STREAM_OVRL = KivTag('O', 'V', 'R', 'L');

// Record tags.
inline constexpr DWORD KIV_CAPS = KivTag('C', 'A', 'P', 'S');
inline constexpr DWORD KIV_ALLP = KivTag('A', 'L', 'L', 'P');
inline constexpr DWORD KIV_VHBS = KivTag('V', 'H', 'B', 'S');
inline constexpr DWORD KIV_V0PR = KivTag('V', '0', 'P', 'R');
inline constexpr DWORD KIV_BMHP = KivTag('B', 'M', 'H', 'P');
inline constexpr DWORD KIV_FRMS = KivTag('F', 'R', 'M', 'S');
inline constexpr DWORD KIV_VHPR = KivTag('V', 'H', 'P', 'R');
inline constexpr DWORD KIV_WAWP = KivTag('W', 'A', 'W', 'P');
inline constexpr DWORD KIV_AHPR = KivTag('A', 'H', 'P', 'R');
inline constexpr DWORD KIV_OVPR = KivTag('O', 'V', 'P', 'R');
inline constexpr DWORD KIV_HWND = KivTag('H', 'W', 'N', 'D');
inline constexpr DWORD KIV_UPDT = KivTag('U', 'P', 'D', 'T');

struct KIVSTATE {
  DWORD dwSize;  // of the whole record
  DWORD dwTag;
};
static_assert(sizeof(KIVSTATE) == 8);

// Driver 'CAPS': +8 what the caller preset, +12 the capability word.
struct KivCaps {
  KIVSTATE head;
  LONG lIn;
  DWORD dwCaps;
};
static_assert(sizeof(KivCaps) == 16 && offsetof(KivCaps, dwCaps) == 12);

// Capability word: the board model in the low four bits, the audio capability in 0x3000.
inline constexpr DWORD KIV_CAPS_MODEL_MASK = 0x000F;
inline constexpr DWORD KIV_CAPS_AUDIO_MASK = 0x3000;
inline constexpr DWORD KIV_MODEL_TARN = 0;
inline constexpr DWORD KIV_MODEL_VELA = 1;
inline constexpr DWORD KIV_MODEL_OXTEL_PLUS = 2;
inline constexpr DWORD KIV_MODEL_TARN_PLUS = 4;
inline constexpr DWORD KIV_MODEL_ZEMRO = 5;
inline constexpr DWORD KIV_MODEL_VELA_PLUS = 6;
inline constexpr DWORD KIV_MODEL_BRISK = 8;

// Driver 'ALLP': the whole board set-up of a playback; the words the outputs map.
struct KivAllParams {
  KIVSTATE head;
  DWORD dwReserved1[3];
  DWORD dwOutputMode;  // +20: 0 off, 1 or 2 the two output modes
  DWORD dwOutputKind;  // +24
  DWORD dwReserved2[27];
  DWORD dwStandard;    // +136
  DWORD dwSquare;      // +140
  DWORD dwReserved3[111];
};
static_assert(sizeof(KivAllParams) == 588);
static_assert(offsetof(KivAllParams, dwOutputMode) == 20 && offsetof(KivAllParams, dwOutputKind) == 24);
static_assert(offsetof(KivAllParams, dwStandard) == 136 && offsetof(KivAllParams, dwSquare) == 140);

// Driver 'VHBS': the frame duration of a playback in 100 ns.
struct KivFrameBase {
  KIVSTATE head;
  ULONGLONG qwFrameDuration;
};
static_assert(sizeof(KivFrameBase) == 16 && offsetof(KivFrameBase, qwFrameDuration) == 8);

// 'vids' 'V0PR': the captured picture.
struct KivVideoParams {
  KIVSTATE head;
  DWORD dwReserved1;
  DWORD dwSingleField;  // +12: 1 = one field a frame
  DWORD dwWidth;        // +16
  DWORD dwHeight;       // +20
  DWORD dwReserved2;
  DWORD dwCropX;        // +28
  DWORD dwCropY;
  DWORD dwCropWidth;
  DWORD dwCropHeight;   // +40
  DWORD dwReserved3[7];
  DWORD dwMaxFrameBytes;  // +72
  DWORD dwReserved4[2];
};
static_assert(sizeof(KivVideoParams) == 84);
static_assert(offsetof(KivVideoParams, dwSingleField) == 12 && offsetof(KivVideoParams, dwWidth) == 16);
static_assert(offsetof(KivVideoParams, dwCropX) == 28 && offsetof(KivVideoParams, dwCropHeight) == 40);
static_assert(offsetof(KivVideoParams, dwMaxFrameBytes) == 72);

// 'vids' 'BMHP': the format of the captured frames; its first 68 payload bytes are the file's
// video format.
struct KivJpegFormat {
  BITMAPINFOHEADER bmi;
  DWORD JPEGSize;
  DWORD JPEGProcess;
  DWORD JPEGColorSpaceID;
  DWORD JPEGBitsPerSample;
  DWORD JPEGHSubSampling;
  DWORD JPEGVSubSampling;
  DWORD dwFieldsPerFrame;
};
static_assert(sizeof(KivJpegFormat) == 68);
struct KivBitmapParams {
  KIVSTATE head;
  KivJpegFormat format;
  DWORD dwReserved[5];
};
static_assert(sizeof(KivBitmapParams) == 96 && offsetof(KivBitmapParams, format) == 8);

// 'vids' 'FRMS': playback counts.
struct KivFrameCounts {
  KIVSTATE head;
  DWORD dwDrawn;
  DWORD dwSkipped;
  DWORD dwQueued;
};
static_assert(sizeof(KivFrameCounts) == 20 && offsetof(KivFrameCounts, dwQueued) == 16);

// 'IVID' 'VHPR': the video input.
struct KivVideoHardware {
  KIVSTATE head;
  DWORD dwStandard;  // +8, the board's standard codes
  DWORD dwSource;    // +12
  DWORD dwReserved1;
  DWORD dwAdjust[6];  // +20..+40: picture adjustments, 0..255, 128 neutral
  DWORD dwFlags;      // +44
  DWORD dwReserved2;
};
static_assert(sizeof(KivVideoHardware) == 52);
static_assert(offsetof(KivVideoHardware, dwAdjust) == 20 && offsetof(KivVideoHardware, dwFlags) == 44);
inline constexpr DWORD KIV_VHPR_SAMPLING_720 = 0x2;  // 704/720 sampling instead of square pixels

// 'auds' 'WAWP': the audio format.
struct KivWaveParams {
  KIVSTATE head;
  WAVEFORMATEX wfx;
  WORD wReserved;
};
static_assert(sizeof(KivWaveParams) == 28 && offsetof(KivWaveParams, wfx) == 8);

// 'IAUD' 'AHPR': the audio input.
struct KivAudioHardware {
  KIVSTATE head;
  DWORD dwChannelMode;  // +8: 0 mono, 1 stereo
  DWORD dwLevel;        // +12: 0..8191
  DWORD dwBalance;      // +16: 4096 centre
  DWORD dwReserved[5];
  DWORD dwFlags;        // +40
  DWORD dwInput;        // +44
};
static_assert(sizeof(KivAudioHardware) == 48);
static_assert(offsetof(KivAudioHardware, dwFlags) == 40 && offsetof(KivAudioHardware, dwInput) == 44);

// 'OVRL' records.
struct KivOverlayParams {
  KIVSTATE head;
  DWORD dwStatus;  // +8: 0 running, 1 no window, 2 off, 3 refused, 4 no signal
  DWORD dwReserved[15];
};
static_assert(sizeof(KivOverlayParams) == 72);
inline constexpr DWORD KIV_OVERLAY_RUNNING = 0;
inline constexpr DWORD KIV_OVERLAY_NO_WINDOW = 1;
inline constexpr DWORD KIV_OVERLAY_OFF = 2;

struct KivWindow {
  KIVSTATE head;
  DWORD hWnd;
};
static_assert(sizeof(KivWindow) == 12);
struct KivUpdate {
  KIVSTATE head;
  DWORD dwShow;
  DWORD dwSecond;
};
static_assert(sizeof(KivUpdate) == 16);

// What the driver callback's status message carries: the stream and its new status.
inline constexpr DWORD KIV_STAT = KivTag('S', 'T', 'A', 'T');
struct KivStatus {
  KIVSTATE head;
  DWORD dwStream;
  DWORD dwStatus;  // +12: 0..4, as 'OVPR'
};
static_assert(sizeof(KivStatus) == 16 && offsetof(KivStatus, dwStatus) == 12);

// A record of type R with its head filled in and its payload zero.
template <typename R>
R KivRecord(DWORD tag) {
  R record{};
  record.head.dwSize = sizeof(R);
  record.head.dwTag = tag;
  return record;
}

// The record size a tag has, 0 for an unknown tag.
constexpr DWORD KivRecordSize(DWORD tag) {
  switch (tag) {
    case KIV_CAPS: return sizeof(KivCaps);
    case KIV_ALLP: return sizeof(KivAllParams);
    case KIV_VHBS: return sizeof(KivFrameBase);
    case KIV_V0PR: return sizeof(KivVideoParams);
    case KIV_BMHP: return sizeof(KivBitmapParams);
    case KIV_FRMS: return sizeof(KivFrameCounts);
    case KIV_VHPR: return sizeof(KivVideoHardware);
    case KIV_WAWP: return sizeof(KivWaveParams);
    case KIV_AHPR: return sizeof(KivAudioHardware);
    case KIV_OVPR: return sizeof(KivOverlayParams);
    case KIV_HWND: return sizeof(KivWindow);
    case KIV_UPDT: return sizeof(KivUpdate);
    default: return 0;
  }
}

// Whether a record belongs to a stream kind (0: to the driver object).
constexpr bool KivRecordBelongs(DWORD kind, DWORD tag) {
  switch (tag) {
    case KIV_V0PR: case KIV_BMHP: case KIV_FRMS: return kind == KIV_STREAM_VIDS;
    case KIV_ALLP: return kind == KIV_STREAM_VIDS || kind == 0;
    case KIV_VHPR: return kind == KIV_STREAM_IVID;
    case KIV_WAWP: return kind == KIV_STREAM_AUDS;
    case KIV_AHPR: return kind == KIV_STREAM_IAUD;
    case KIV_OVPR: case KIV_HWND: case KIV_UPDT: return kind == KIV_STREAM_OVRL;
    case KIV_CAPS: case KIV_VHBS: return kind == 0;
    default: return false;
  }
}

// A record of its tag's size that belongs to `kind`.
inline bool KivRecordFits(const KIVSTATE* state, DWORD kind) {
  return state && state->dwSize == KivRecordSize(state->dwTag) && KivRecordBelongs(kind, state->dwTag);
}
