/*
 * Checks Scale, which maps a value along two straight pieces joined at the centre pair and holds
 * it at the output limits outside the input range; integer division truncates, so 191 gives 100 +
 * 63 * 155 / 127 = 176.
 */
#include <gtest/gtest.h>

#include "Scaler.h"

TEST(Scaler, ThreePointMappingClampsAtTheEnds) {
  struct Case {
    ULONG value, inMin, inMax, inCentre, outMin, outMax, outCentre, expected;
  } cases[] = {
      {0, 0, 255, 128, 0, 255, 100, 0},
      {128, 0, 255, 128, 0, 255, 100, 100},
      {255, 0, 255, 128, 0, 255, 100, 255},
      {64, 0, 255, 128, 0, 255, 100, 50},
      {191, 0, 255, 128, 0, 255, 100, 100 + 63 * 155 / 127},
      {5, 10, 200, 100, 20, 220, 120, 20},     // below the input minimum
      {10, 10, 200, 100, 20, 220, 120, 20},    // at it
      {250, 10, 200, 100, 20, 220, 120, 220},  // above the maximum
      {4096, 0, 8191, 4096, 0, 8191, 7159, 7159},
      {2048, 0, 8191, 4096, 0, 8191, 7159, 2048 * 7159 / 4096},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Scale(c.value, c.inMin, c.inMax, c.inCentre, c.outMin, c.outMax, c.outCentre), c.expected) << c.value;
}
