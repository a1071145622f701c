/*
 * Turns the caller's contrast and brightness into register values, with the scaling centre picked
 * by the standard.
 */
#include "VpxColour.h"

#include "Scaler.h"

bool VpxIsColor525(DWORD standard) {
  return standard == 0 || standard == 3 || standard == 5 || standard == 7 || standard == 8;
}

ULONG VpxScaleColor(DWORD value, ULONG centre) { return Scale(value, 0, 255, 128, 0, 255, centre); }

UCHAR VpxContrast(DWORD contrast, DWORD standard) {
  const ULONG c = VpxScaleColor(contrast, VpxIsColor525(standard) ? 128 : 123) / 4;
  return static_cast<UCHAR>(c > 63 ? 63 : c);
}

UCHAR VpxBrightness(DWORD brightness, DWORD standard) {
  // Neutral 128 becomes 105 on the 525-line set, so -23, returned as 0xE9.
  LONG b = static_cast<LONG>(VpxScaleColor(brightness, VpxIsColor525(standard) ? 105 : 128)) - 128;
  if (b > 127) b = 127;
  if (b < -128) b = -128;
  return static_cast<UCHAR>(b & 0xFF);
}
