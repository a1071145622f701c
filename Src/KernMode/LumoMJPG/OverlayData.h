// The overlay's part of the device extension: what the video front end was last programmed
// with for the overlay, so that a request that changes nothing skips the programming.
#pragma once

#include <cstddef>

#include "Win/WinTypes.h"

// The overlay's programming is not known (after bring-up, or once the front end was set up
// for something else): the next request programs it in full.
inline constexpr ULONG OVERLAY_STATE_UNKNOWN = 0xFFFFFFFF;

// Where the overlay's picture comes from: the decoder (capture) or the codec (playback).
inline constexpr ULONG OVERLAY_SOURCE_CAPTURE = 0;
inline constexpr ULONG OVERLAY_SOURCE_PLAYBACK = 2;

struct OverlayProgrammed {
  // The overlay group's words as programmed (after the set-up's own adjustments).
  DWORD PixelFormat;
  DWORD ImageWidth;
  DWORD ImageHeight;
  DWORD Stride;
  DWORD CropX;
  DWORD CropY;
  DWORD WindowWidth;
  DWORD WindowHeight;
  DWORD BitsPerPixel;
  DWORD Flags;
  ULONG Target;       // physical address of the first line
  // The active picture it was cut from. ActiveWidth is 640, 720 or 768 once programmed;
  // OVERLAY_STATE_UNKNOWN (or 0 in a zeroed extension) matches no request.
  ULONG ActiveWidth;  // W
  ULONG FieldHeight;  // Hf
  ULONG Source;       // OVERLAY_SOURCE_...
};

static_assert(sizeof(OverlayProgrammed) == 56);
static_assert(offsetof(OverlayProgrammed, Target) == 40);
