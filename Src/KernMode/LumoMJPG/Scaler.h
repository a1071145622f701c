// Three-point piecewise-linear mapping of a user setting onto a chip register range whose
// neutral point need not be in the middle.
#pragma once

#include "Win/WinTypes.h"

// Maps `value` of inMin..inMax (centre inCentre) onto outMin..outMax (centre outCentre),
// linearly on each side of the centre and clamped at the ends. All arithmetic is unsigned
// 32-bit; callers pass increasing output points.
ULONG Scale(ULONG value, ULONG inMin, ULONG inMax, ULONG inCentre, ULONG outMin, ULONG outMax, ULONG outCentre);
