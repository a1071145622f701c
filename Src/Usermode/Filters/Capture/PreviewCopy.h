// The copy of the board's overlay picture into a preview sample: rows packed at their width,
// RGB pictures turned bottom-up so that the bitmap stands upright. The copy reads only inside
// the overlay mapping and writes only inside the sample.
#pragma once

#include "LumoIoctl.h"

// Overlay pixel formats from this code up are YUV, stored top-down like the overlay.
inline constexpr DWORD LUMO_OVERLAY_FORMAT_FIRST_YUV = 4;

struct PreviewGeometry {
  DWORD rowBytes;      // window width times whole bytes per pixel
  DWORD sourceStride;  // of the overlay
  DWORD rows;
  bool bottomUp;
};

// Whole bytes a pixel of `bitsPerPixel` takes (2 for 15-bit RGB).
DWORD PreviewBytesPerPixel(DWORD bitsPerPixel);
PreviewGeometry PreviewGeometryOf(const LumoModeParams& params);
DWORD PreviewImageBytes(const PreviewGeometry& g);
// True when every row the copy reads lies inside an overlay mapping of `mapBytes`.
bool OverlayHolds(const PreviewGeometry& g, DWORD mapBytes);
// Copies the picture; false, with nothing copied, when the mapping or the sample is too small.
bool CopyPreviewImage(const PreviewGeometry& g, const BYTE* overlay, DWORD mapBytes, BYTE* sample, DWORD sampleBytes);
