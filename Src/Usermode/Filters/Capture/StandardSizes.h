// The capture sizes of a TV standard's two line counts: full and half picture, each plain and
// cropped to the TV window. The filter's standard change and the property page share them.
#pragma once

#include "Win/WinTypes.h"

struct StandardSizes {
  DWORD fullWidth, fullHeight, croppedWidth, croppedHeight;
  DWORD halfWidth, halfHeight, croppedHalfWidth, croppedHalfHeight;
};
inline constexpr StandardSizes kSizes525 = {640, 480, 608, 464, 320, 240, 304, 232};
inline constexpr StandardSizes kSizes625 = {768, 576, 720, 540, 384, 288, 360, 270};
