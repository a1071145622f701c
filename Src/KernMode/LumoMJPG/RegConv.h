// The registry's numbering of the video standard and the driver's standard codes.
#pragma once

#include "Win/WinTypes.h"

// 0, 9 and 10 give NTSC (0); 2 to 8 keep their code; anything else gives PAL (1).
ULONG ConvertRegistry2InternalVideoStandard(ULONG value);
// Codes 0 and 2 to 8 are stored as they are; any other code is stored as PAL (1).
ULONG ConvertInternalVideoStandard2Registry(ULONG code);
