// The decoder's part of the device extension: the video-in group as last applied, and the
// work area of the chip found (a union: only that chip's driver uses it).
#pragma once

#include <cstddef>

#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// The video-in group of LumoModeParams as the decoder last applied it; the chip drivers
// compare each request with it and apply only what differs.
struct DecoderVideoIn {
  DWORD Standard;
  DWORD Input;
  DWORD Hue;
  DWORD Saturation;
  DWORD Contrast;
  DWORD Brightness;
  DWORD Sharpness;
  DWORD Flags;
  DWORD FlagsNext;  // the word after the flags in the group
};

// Keeps a request as applied, with the standard and flags the chip driver settled on.
inline void RememberVideoIn(DecoderVideoIn& current, const LumoModeParams* params, DWORD standard, DWORD flags) {
  current.Standard = standard;
  current.Input = params->VideoInput;
  current.Hue = params->Hue;
  current.Saturation = params->Saturation;
  current.Contrast = params->Contrast;
  current.Brightness = params->Brightness;
  current.Sharpness = params->Sharpness;
  current.Flags = flags;
  current.FlagsNext = params->VideoInReserved3;
}

inline constexpr ULONG SAA7110_REGISTER_COUNT = 0x35;  // registers 0x00-0x34

struct Saa7110Work {
  ULONG Force;        // 1 while the initial set-up runs
  ULONG FreeRunning;  // free-running mode in force
  UCHAR Shadow[SAA7110_REGISTER_COUNT];
};

struct VpxWork {
  ULONG Version;         // FP 0x50 (VPX3220) or FP 0xF0 (VPX3225)
  ULONG PartNumber;      // I2C 0x02 << 8 | I2C 0x01
  USHORT Control;        // VPX3220: shadow of FP 0xF0, the control and latch word
  USHORT Standard;       // VPX3220: shadow of FP 0xF2, the standard word
  ULONG Force;           // 1 while the initial set-up runs
  ULONG WindowsLatched;  // set after a scaler change, cleared after a standard change
  ULONG Detected;        // VPX3220: the current standard was detected, not set (codes 9, 10)
};

union DecoderWorkArea {
  Saa7110Work Saa;
  VpxWork Vpx;
};

static_assert(sizeof(DecoderVideoIn) == 36);
static_assert(offsetof(Saa7110Work, Shadow) == 8);
static_assert(sizeof(VpxWork) == 24);
static_assert(offsetof(VpxWork, Control) == 8);
static_assert(offsetof(VpxWork, Force) == 12);
