// What the Plug and Play start learns of a board from its translated resources: the bridge's
// register window and its interrupt. Kept in the board's slot and copied into the extension.
#pragma once

#include "Kernel/KeInterrupt.h"
#include "Win/WinTypes.h"

struct BoardResources {
  PHYSICAL_ADDRESS MemoryPhysical;  // the register window
  ULONG MemoryLength;
  ULONG InterruptLevel;
  ULONG InterruptVector;
  KAFFINITY InterruptAffinity;
  KINTERRUPT_MODE InterruptMode;
};
