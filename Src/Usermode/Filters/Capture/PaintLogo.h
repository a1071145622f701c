// The board's logo, painted by the filters' property pages into a hidden frame control of
// their dialogs: a light halo from the mask bitmap and the logo itself one pixel below and
// right of it. The module's resources hold both bitmaps.
#pragma once

#include "User/Gdi.h"

inline constexpr const char* LOGO_MASK_BITMAP = "logo_mask";
inline constexpr const char* LOGO_SMALL_BITMAP = "logo_small";

void PaintLogo(HWND dialog, HINSTANCE instance, int controlId);
