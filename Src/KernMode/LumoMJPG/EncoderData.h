// The encoder's part of the device extension: the video-out group as last applied, and the
// work area of the encoder found (a union: only that chip's driver uses it).
#pragma once

#include <cstddef>

#include "LumoIoctl.h"
#include "Win/WinTypes.h"

// The video-out group of LumoModeParams (eleven words); the encoder drivers compare each
// request with it and apply only what differs.
struct EncoderVideoOut {
  DWORD Standard;
  DWORD Select;
  DWORD Reserved1[7];
  DWORD Flags;
  DWORD FlagsNext;  // the word after the flags in the group
};

inline void RememberVideoOut(EncoderVideoOut& current, const LumoModeParams* params) {
  current.Standard = params->VideoOutStandard;
  current.Select = params->VideoOutSelect;
  for (size_t i = 0; i < 7; ++i) current.Reserved1[i] = params->VideoOutReserved1[i];
  current.Flags = params->VideoOutFlags;
  current.FlagsNext = params->VideoOutReserved2;
}

// "Not yet set" for the ADV7176 state words.
inline constexpr ULONG ENCODER_STATE_UNSET = 0xFFFFFFFF;

struct Adv7176Work {
  ULONG Address;       // 0x54 or 0x56
  ULONG Force;         // 1 from the probe until the first full set-up
  ULONG ClockRow;      // ADV7176_ROW_135 (720-pixel mode) or ADV7176_ROW_SQUARE
  ULONG PlayState;     // unset, 0 off, 1 encoding
  // SAA7110 boards only.
  ULONG Mode;          // encoder mode 0 or 2, or unset
  ULONG ModeStandard;  // the video-out standard the mode was written for
  ULONG Lock;          // lock flag in force, or unset
  ULONG TestBar;       // colour-bar test picture in force, or unset
};

inline constexpr ULONG MSE3000_REGISTER_COUNT = 42;  // registers 0..41

struct Mse3000Work {
  UCHAR Shadow[MSE3000_REGISTER_COUNT];
  ULONG Force;  // 1 while the initial set-up runs (and until one has succeeded)
};

union EncoderWorkArea {
  Adv7176Work Adv;
  Mse3000Work Mse;
};

static_assert(sizeof(EncoderVideoOut) == 44);
static_assert(offsetof(EncoderVideoOut, Flags) == 36);
static_assert(sizeof(Adv7176Work) == 32);
static_assert(offsetof(Mse3000Work, Force) == 44);
static_assert(sizeof(EncoderWorkArea) == 48);
