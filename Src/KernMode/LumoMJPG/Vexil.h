// The high level of the bridge: bring-up, the work paths of its JPEG and video front end,
// start and stop of the JPEG process, field waits. Built on the register and guest-bus
// primitives of VexilLOW.
#pragma once

#include "BoardExtension.h"
#include "Win/WinTypes.h"

// 0x028: cleared when the MSE3000 encoder is brought up.
inline constexpr ULONG VEXIL_SYSTEM_MSE3000_OFF = 0x00000040;

// Readies the bridge for the MSE3000 encoder's bring-up.
void Vexil_InitForMSE3000(BoardExtension* board);
