// The ZR36050 and ZR36060 modules' line and status routines that the bridge layer calls, for
// test builds that do not carry those modules yet. Weak: the codec modules' own definitions
// take over wherever they are linked. The lines follow the ZR36060's wiring (reset low while
// in reset, sleep low while asleep); the status routines read nothing and report good.
#include "VexilLOW.h"

__attribute__((weak)) ULONG Reset060(BoardExtension* board, BOOLEAN on) {
  if (on)
    Vexil_ModifyGPIO(board, VEXIL_GPIO_060_RESET, 0);
  else
    Vexil_ModifyGPIO(board, 0, VEXIL_GPIO_060_RESET);
  return 0;
}

__attribute__((weak)) ULONG SleepMode060(BoardExtension* board, BOOLEAN on) {
  if (on)
    Vexil_ModifyGPIO(board, VEXIL_GPIO_060_SLEEP, 0);
  else
    Vexil_ModifyGPIO(board, 0, VEXIL_GPIO_060_SLEEP);
  return 0;
}

__attribute__((weak)) ULONG CoderStatus050(BoardExtension* board, PULONG status) {
  *status = 0;
  return 1;
}

__attribute__((weak)) ULONG CoderStatus060(BoardExtension* board, PULONG status) {
  *status = 0;
  return 1;
}
