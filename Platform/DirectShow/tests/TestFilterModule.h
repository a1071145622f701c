// The classes of the DSTESTFILTERS module: a null renderer with filter setup data and a class
// without (as a property page would be).
#pragma once

#include "Win/Guid.h"

// {8E7D6C5B-4A39-4817-9F6E-5D4C3B2A1908}
inline constexpr CLSID CLSID_NullRenderer = {0x8E7D6C5B, 0x4A39, 0x4817, {0x9F, 0x6E, 0x5D, 0x4C, 0x3B, 0x2A, 0x19, 0x08}};
// {1F2E3D4C-5B6A-4789-8A9B-0C1D2E3F4A5B}
inline constexpr CLSID CLSID_NullHelper = {0x1F2E3D4C, 0x5B6A, 0x4789, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
inline constexpr DWORD kNullRendererMerit = 0x200000;
