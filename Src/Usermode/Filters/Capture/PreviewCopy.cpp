/*
 * Reduces the driver's overlay settings to one PreviewGeometry, which the size, bounds and copy
 * functions share, so that the check and the copy agree on the rows they cover.
 */
#include "PreviewCopy.h"

#include <cstring>

DWORD PreviewBytesPerPixel(DWORD bitsPerPixel) { return (bitsPerPixel + 7) / 8; }

PreviewGeometry PreviewGeometryOf(const LumoModeParams& params) {
  PreviewGeometry g{};
  g.rowBytes = params.OverlayWindowWidth * PreviewBytesPerPixel(params.OverlayBitsPerPixel);
  g.sourceStride = params.OverlayStride;
  g.rows = params.OverlayWindowHeight;
  g.bottomUp = params.OverlayPixelFormat < LUMO_OVERLAY_FORMAT_FIRST_YUV;
  return g;
}

DWORD PreviewImageBytes(const PreviewGeometry& g) { return g.rows * g.rowBytes; }

bool OverlayHolds(const PreviewGeometry& g, DWORD mapBytes) {
  // Without this exit, g.rows - 1 would wrap round for an empty picture.
  if (g.rows == 0) return true;
  // The last row counts its visible bytes, not a whole stride: 240 rows of 640 bytes at stride 704
  // need 239 * 704 + 640 = 168896 bytes.
  const unsigned long long last = static_cast<unsigned long long>(g.rows - 1) * g.sourceStride + g.rowBytes;
  return last <= mapBytes;
}

bool CopyPreviewImage(const PreviewGeometry& g, const BYTE* overlay, DWORD mapBytes, BYTE* sample,
                      DWORD sampleBytes) {
  if (!overlay || !sample || !OverlayHolds(g, mapBytes)) return false;
  if (static_cast<unsigned long long>(g.rows) * g.rowBytes > sampleBytes) return false;
  for (DWORD i = 0; i < g.rows; ++i) {
    const DWORD from = g.bottomUp ? g.rows - 1 - i : i;
    std::memcpy(sample + static_cast<size_t>(i) * g.rowBytes, overlay + static_cast<size_t>(from) * g.sourceStride,
                g.rowBytes);
  }
  return true;
}
