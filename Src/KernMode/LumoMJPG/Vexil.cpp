#include "Vexil.h"

#include "VexilLOW.h"

void Vexil_InitForMSE3000(BoardExtension* board) { Vexil_ModifyReg(board, VEXIL_SYSTEM_CONTROL, VEXIL_SYSTEM_MSE3000_OFF, 0); }
