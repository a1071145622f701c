// The colour arithmetic both VPX decoders share: values 0-255 from the caller (128 neutral)
// scaled around a chip's centre value, with centres that depend on the standard's line count.
#pragma once

#include "Win/WinTypes.h"

// The standards that take the colour constants' 525-line set.
bool VpxIsColor525(DWORD standard);
ULONG VpxScaleColor(DWORD value, ULONG centre);
// The contrast register value, 0-63.
UCHAR VpxContrast(DWORD contrast, DWORD standard);
// The brightness register value, a signed byte.
UCHAR VpxBrightness(DWORD brightness, DWORD standard);
