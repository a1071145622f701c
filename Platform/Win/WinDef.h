// Rectangles and sizes as the target lays them out.
#pragma once

#include "Win/WinTypes.h"

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
static_assert(sizeof(RECT) == 16);

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;
static_assert(sizeof(SIZE) == 8);
