// The video format block of FORMAT_VideoInfo media types.
#pragma once

#include <cstddef>

#include "DirectShow/StrmIf.h"
#include "Win/WinGdi.h"

// Lays out a video format's header without padding: two rectangles and two DWORDs fill 40 bytes,
// and bmiHeader's 40 follow at 48.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
