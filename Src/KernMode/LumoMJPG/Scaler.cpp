/*
 * Interpolates in integers on either side of the centre; the early returns keep both divisors
 * nonzero.
 */
#include "Scaler.h"

ULONG Scale(ULONG value, ULONG inMin, ULONG inMax, ULONG inCentre, ULONG outMin, ULONG outMax, ULONG outCentre) {
  if (value == inCentre) return outCentre;
  if (value < inCentre) {
    if (value <= inMin) return outMin;
    // Multiplying first keeps precision, but the product must fit 32 bits.
    return (value - inMin) * (outCentre - outMin) / (inCentre - inMin) + outMin;
  }
  if (value >= inMax) return outMax;
  return (value - inCentre) * (outMax - outCentre) / (inMax - inCentre) + outCentre;
}
