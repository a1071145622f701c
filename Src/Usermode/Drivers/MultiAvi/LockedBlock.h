// Moveable global memory that stays locked while an output holds it, found again from its
// address when it is freed.
#pragma once

#include "Win/WinTypes.h"

void* LockedBlock(SIZE_T bytes);  // zeroed; nullptr when there is no memory
void FreeLockedBlock(void* p);     // tolerates nullptr
